#include "child_process.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>

#include "thumbnailer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;
#endif

namespace plyx::tool {

#ifdef _WIN32
namespace {

// A command line that CommandLineToArgvW splits back into these words.
std::basic_string<WCHAR> Quoted(const std::string& word) {
  const std::basic_string<WCHAR> wide = Wide(word);
  if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::basic_string<WCHAR>::npos) return wide;
  std::basic_string<WCHAR> quoted = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    for (; i < wide.size() && wide[i] == L'\\'; ++i) ++backslashes;
    if (i == wide.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    quoted.append(wide[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += wide[i];
  }
  return quoted + L"\"";
}

// Children are created one at a time: each inherits the write end of its
// own pipe and no other child's, which would keep that pipe open.
std::mutex creating;

// Closes a kernel object's handle when it goes.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// A job that ends what it holds when its last handle is closed. Its handle
// is this process's alone (never inherited): when this process ends,
// however it is ended, the system closes it and so ends the child too.
UniqueHandle JobEndedWithThisProcess() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
  limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limit, sizeof limit)) job.reset();
  return job;
}

}  // namespace

bool RunThisProgram(const std::vector<std::string>& arguments, ChildEnd& end, std::string& error) {
  WCHAR self[4096] = {};
  const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
  if (length == 0 || length >= 4096) {
    error = "cannot find this program's own file";
    return false;
  }
  std::basic_string<WCHAR> commandLine = Quoted(Narrow(self));
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(argument);

  // The child starts suspended and runs only once it is in its job: it
  // never runs where this process's end would not end it. (Its own memory
  // limit is a job nested in this one.)
  const UniqueHandle job = JobEndedWithThisProcess();
  if (!job) {
    error = "cannot make a job for it (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  UniqueHandle readEnd;
  UniqueHandle process;
  UniqueHandle thread;
  {
    const std::lock_guard<std::mutex> guard(creating);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readHandle = nullptr;
    HANDLE writeHandle = nullptr;
    if (!CreatePipe(&readHandle, &writeHandle, &inherited, 0)) {
      error = "cannot make a pipe";
      return false;
    }
    readEnd.reset(readHandle);
    const UniqueHandle writeEnd(writeHandle);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = writeEnd.get();
    startup.hStdError = writeEnd.get();
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &child)) {
      error = "cannot start this program again (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    process.reset(child.hProcess);
    thread.reset(child.hThread);
  }
  if (!AssignProcessToJobObject(job.get(), process.get()) || ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = "cannot put it in a job of this program's (error " + std::to_string(GetLastError()) + ")";
    TerminateProcess(process.get(), 1);
    return false;
  }
  char buffer[4096];
  for (DWORD got = 0; ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0;)
    end.output.append(buffer, got);
  readEnd.reset();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.get(), &status);
  // Statuses of 0xC0000000 and above are the system's: an exception that
  // nothing caught.
  end.exited = status < 0xC0000000u;
  end.status = static_cast<int>(status);
  return true;
}

std::string EndedBy(const ChildEnd& end) {
  char text[48];
  std::snprintf(text, sizeof text, "exception 0x%08x", static_cast<unsigned>(end.status));
  return text;
}

// An exception's status is the process's own fault; TerminateProcess from
// outside gives the status it was asked for, which counts as an exit.
bool EndedByItself(const ChildEnd&) { return true; }

// The parent's job ends it with the parent (RunThisProgram).
void TieToParent() {}

#else

namespace {

// Names the parent in its children's environment: the child that finds it
// is one of this program's, and which parent started it.
constexpr char kParentVariable[] = "PLYX_THUMBNAIL_PARENT";

// This program's own file, for the children's argv[0]: ps shows them by
// it, not as /proc/self/exe.
const std::string& OwnFile() {
  static const std::string file = [] {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("plyx-thumbnail");
  }();
  return file;
}

}  // namespace

void TieToParent() {
  const char* parent = std::getenv(kParentVariable);
  if (parent == nullptr) return;
  const long startedBy = std::strtol(parent, nullptr, 10);
  unsetenv(kParentVariable);  // not for whatever this process starts
  // Started through /proc/self/exe, the process is called "exe".
  prctl(PR_SET_NAME, "plyx-thumbnail", 0, 0, 0);
  // Ended with the parent (a signal it can hold back while an entry is
  // being put in place); and if the parent ended before this was set, the
  // process belongs to another already.
  prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
  if (getppid() != static_cast<pid_t>(startedBy)) _exit(2);
}

bool EndedByItself(const ChildEnd& end) {
  if (end.exited) return true;
  switch (end.status) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGSYS:
    case SIGTRAP:
      return true;
    default:
      return false;  // SIGKILL (the user's, or the kernel's when memory ran out), SIGTERM, ...
  }
}

bool RunThisProgram(const std::vector<std::string>& arguments, ChildEnd& end, std::string& error) {
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  std::string name = OwnFile();
  argv.push_back(name.data());
  std::vector<std::string> words(arguments);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string parent = std::string(kParentVariable) + "=" + std::to_string(getpid());
  std::vector<char*> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::strncmp(*variable, kParentVariable, sizeof kParentVariable - 1) != 0) environment.push_back(*variable);
  }
  environment.push_back(parent.data());
  environment.push_back(nullptr);

  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe[1]);
  if (spawned != 0) {
    close(pipe[0]);
    error = std::string("cannot start this program again: ") + strerror(spawned);
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    end.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return true;
}

std::string EndedBy(const ChildEnd& end) {
  const char* name = sigdescr_np(end.status);
  return std::string("signal ") + std::to_string(end.status) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

#endif

}  // namespace plyx::tool
