// Starts commands with posix_spawnp, so no shell ever reads the installation path.
#include "installer/command_runner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace installer {

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

void RunCommand(const std::string& command_line, std::ostream& out) {
  // The command writes to the same console: what we wrote must be there before it starts, also
  // when our output is a pipe or a file and would otherwise sit in a buffer.
  out.flush();
  std::fflush(stdout);
  std::vector<std::string> words = SplitCommandLine(command_line);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error =
      words.empty() ? EINVAL : posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    out << "Erro ao executar: " << error << std::endl;
    return;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace installer
