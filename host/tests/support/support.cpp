// The shared test helpers (see support.h).
#include "support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace falavo::test {

// mkdtemp replaces the XXXXXX in place and creates the directory. A failure throws, so no test
// runs against an unset path.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "falavo-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first so that directories a test made read-only can be
  // emptied. The error_code overloads keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Reads raw bytes. A file that cannot be opened yields an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& path, std::string_view bytes) {
  // Parent directories are created first. An existing file is truncated, not appended to.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> slurp_bytes(const fs::path& path) {
  const std::string bytes = slurp(path);
  return {bytes.begin(), bytes.end()};
}

// Paths are relative to root and include directories as well as files. Sorting makes the result
// independent of iteration order.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs body in a forked child and returns what it wrote through the pipe. The child leaves by
// _exit, so the parent's copied state is not torn down twice.
std::string run_in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out = body();
    // Loops over partial writes and stops on any error.
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(pipe_fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // EOF comes only once every write end is closed: the parent's just above, and the child's at its
  // _exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

// Starts argv with its stdin and stdout on pipes, keeps the write end of stdin, and reads one line
// of its stdout. On any pipe or fork failure it returns without a child.
LoopbackProcess::LoopbackProcess(std::vector<std::string> argv) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0) return;
  if (::pipe(from_child) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    return;
  }
  // Every original descriptor is closed after dup2. If the child kept to_child[1], it would never
  // see EOF on stdin.
  if (pid_ == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
    std::vector<char*> args;
    // execvp needs mutable char pointers, which point into argv. 127 is the exit status when exec
    // fails.
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  stdin_ = to_child[1];
  // Reads one byte at a time up to the first newline, giving an empty line if the child exits
  // first. The read end is then closed, so later writes by the child to stdout fail.
  char c;
  while (::read(from_child[0], &c, 1) == 1 && c != '\n') first_line_ += c;
  ::close(from_child[0]);
}

// Closing stdin gives the child EOF before SIGTERM. waitpid reaps it so no zombie is left.
LoopbackProcess::~LoopbackProcess() {
  if (stdin_ >= 0) ::close(stdin_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace falavo::test
