// Runs one command line, without a shell, and waits for it to end.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace installer {

// Splits a command line the way a console does: blanks separate words, a double-quoted part is
// kept whole (spaces and all) and loses its quotes.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Starts the command with the caller's environment, working folder and console, and waits for
// it; its exit code is not read. When it cannot start, writes "Erro ao executar: <errno>" to
// `out` and returns normally, so the sequence goes on.
void RunCommand(const std::string& command_line, std::ostream& out);

}  // namespace installer
