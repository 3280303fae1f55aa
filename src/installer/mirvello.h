// Mirvello: the console dialogue that installs or removes the service.
#pragma once

#include <filesystem>
#include <istream>
#include <ostream>

namespace installer {

// The service executable Mirvello drives: "Zandova" beside Mirvello's own executable file.
std::filesystem::path ServiceExecutable();

// The whole dialogue on `in`/`out`; returns the exit code (always 0).
int RunMirvello(const std::filesystem::path& arq_dir, std::istream& in, std::ostream& out);

}  // namespace installer
