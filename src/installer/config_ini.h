// The empty settings template left for the operator.
#pragma once

namespace installer {

// Writes config.INI in the current folder (replacing it): eight lines, CRLF, no BOM. Throws
// InstallerError when the file cannot be written.
void CriarINI();

}  // namespace installer
