// Windows implementation of the platform layer. Every path and argument
// crosses the API as UTF-16 (the ...W functions): the ANSI code page cannot
// hold Cyrillic names on most machines.
#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/interrupt_list.h"
#include "platform/platform.h"
#include "platform/temp_names.h"
#include "platform/windows_rules.h"

namespace platform {
namespace {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// The system's text for an error code, as FormatMessage gives it without
// the trailing line break; "winapi error #N" when the system has none.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'\t')) {
    text.pop_back();
  }
  if (text.empty()) return "winapi error #" + std::to_string(code);
  return toUtf8(text);
}

// "open PATH: Access denied."
Error windowsError(const char* op, const std::string& path, DWORD code) {
  return Error::failure(std::string(op) + " " + path + ": " + systemText(code));
}

// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

void writeConsoleOrFile(DWORD which, std::string_view text) {
  const HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    // A console window shows wide characters correctly whatever its code
    // page; UTF-8 bytes would come out garbled under the usual OEM page.
    const std::wstring wide = toWide(text);
    const wchar_t* p = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      // Old consoles refuse very large single writes; stay well below that,
      // and never split a surrogate pair between two writes.
      std::size_t chunk = left < 8192 ? left : 8192;
      if (chunk < left && p[chunk - 1] >= 0xD800 && p[chunk - 1] <= 0xDBFF) --chunk;
      DWORD written = 0;
      if (!::WriteConsoleW(h, p, static_cast<DWORD>(chunk), &written, nullptr) || written == 0) {
        return;  // Nowhere left to report a broken console.
      }
      p += written;
      left -= written;
    }
    return;
  }
  // A file or a pipe gets the UTF-8 bytes unchanged: no C runtime in
  // between, so no "\n" becomes "\r\n".
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
    DWORD written = 0;
    if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

bool isFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string environmentVariable(const wchar_t* name) {
  const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::string();
  std::wstring value(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(got < n ? got : 0);
  return toUtf8(value);
}

// Closes a handle when leaving scope.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
  ~HandleCloser() { reset(); }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Process starts in flight. A process that ends while another of its threads
// is inside CreateProcessW can leave that child half started: the child's
// first thread is created suspended and resumed only at the end of the call.
// Under wine such a child waits forever for its start-up to finish (seen in
// about one failed run in ten), holding its files and the console pipes it
// inherited on the Unix side. exitImmediately therefore waits, briefly, until
// no start is in flight; it does not wait for the children themselves.
std::shared_timed_mutex& startGuard() {
  static std::shared_timed_mutex* m = new std::shared_timed_mutex;
  return *m;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  WindowsReadableFile(HANDLE h, std::string path, std::uint64_t size)
      : h_(h), path_(std::move(path)), size_(size) {}
  ~WindowsReadableFile() override { close(); }

  std::uint64_t size() const override { return size_; }

  Error readAt(std::uint64_t offset, std::span<std::uint8_t> dst, std::size_t* got) override {
    std::size_t done = 0;
    while (done < dst.size()) {
      const std::size_t want = dst.size() - done;
      const DWORD chunk = static_cast<DWORD>(want < kMaxChunk ? want : kMaxChunk);
      const std::uint64_t at = offset + done;
      // The offset goes in the OVERLAPPED structure, so reads need no shared
      // file pointer.
      OVERLAPPED ov{};
      ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
      ov.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      if (!::ReadFile(h_, dst.data() + done, chunk, &n, &ov)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        *got = done;
        return windowsError("read", path_, err);
      }
      if (n == 0) break;
      done += n;
    }
    *got = done;
    return Error();
  }

  void close() override {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
  std::string path_;
  std::uint64_t size_;
};

// Writes all of `data` at the file position; a failure reads "write NAME:
// system text".
Error writeAllTo(HANDLE h, const std::string& name, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left < kMaxChunk ? left : kMaxChunk);
    DWORD n = 0;
    if (!::WriteFile(h, p, chunk, &n, nullptr))
      return windowsError("write", name, ::GetLastError());
    if (n == 0) return windowsError("write", name, ERROR_WRITE_FAULT);
    p += n;
    left -= n;
  }
  return Error();
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // The narrow argv is in the ANSI code page, which loses Cyrillic on most
  // machines: the wide command line is the only faithful source.
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(toUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

Error findProgram(const std::string& name, std::string* fullPath) {
  const std::vector<std::string> names =
      programCandidates(name, splitPathExt(environmentVariable(L"PATHEXT")));
  auto findIn = [&](const std::string& dir, std::string* found) {
    for (const std::string& n : names) {
      const std::string candidate = dir.empty() ? n : joinWindowsPath(dir, n);
      if (isFile(toWide(candidate))) {
        *found = candidate;
        return true;
      }
    }
    return false;
  };

  // Windows itself would look in the current directory before PATH. A
  // program there, or behind a relative entry, is not taken: which program
  // runs must not depend on where the user happens to stand. It only
  // changes the message.
  std::string found;
  bool foundRelative = findIn("", &found);
  for (const std::string& dir : splitSearchPath(environmentVariable(L"PATH"))) {
    if (!findIn(dir, &found)) continue;
    if (isAbsoluteWindowsPath(dir)) {
      *fullPath = found;
      return Error();
    }
    foundRelative = true;
  }
  if (foundRelative) {
    return Error::failure("exec: \"" + name +
                          "\": cannot run executable found relative to current directory");
  }
  return Error::failure("exec: \"" + name + "\": executable file not found in %PATH%");
}

Error runProgram(const std::string& fullPath, const std::vector<std::string>& args,
                 std::string* output) {
  output->clear();
  // A batch file runs under cmd.exe, which would read metacharacters in a
  // file name as commands: refuse rather than let a name change the command.
  if (isBatchFile(fullPath) && !argumentsSafeForBatchFile(args)) {
    return Error::failure("fork/exec " + fullPath +
                          ": an argument cannot be passed safely to a batch file");
  }
  const std::wstring application = toWide(fullPath);
  std::wstring commandLine = toWide(windowsCommandLine(fullPath, args));

  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof inheritable;
  inheritable.bInheritHandle = TRUE;

  const HandleCloser nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE)
    return windowsError("fork/exec", fullPath, ::GetLastError());

  std::shared_lock<std::shared_timed_mutex> starting(startGuard());
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    return windowsError("fork/exec", fullPath, ::GetLastError());
  }
  const HandleCloser reader(readEnd);
  HandleCloser writer(writeEnd);
  // Only the child's end is to be inherited.
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  // Name exactly the handles this child may inherit, so that it does not
  // also take the pipe ends of children that other threads are starting.
  HANDLE inherited[2] = {nul.get(), writeEnd};
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<std::uint64_t> attrStorage((attrSize + 7) / 8);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrStorage.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return windowsError("fork/exec", fullPath, ::GetLastError());
  }
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    const DWORD err = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    return windowsError("fork/exec", fullPath, err);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = writeEnd;
  si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  const BOOL started =
      ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD startError = started ? 0 : ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  // The parent's copy of the write end must go before reading, or the read
  // never sees the end of the output.
  writer.reset();
  starting.unlock();
  if (!started) return windowsError("fork/exec", fullPath, startError);
  const HandleCloser process(pi.hProcess);
  ::CloseHandle(pi.hThread);

  // Read on the heap: the runner is called on threads with small stacks.
  // Without that memory, a small piece at a time.
  constexpr DWORD kPieceBytes = 65536;
  const std::unique_ptr<char[]> heap(new (std::nothrow) char[kPieceBytes]);
  char small[512];
  char* const buf = heap ? heap.get() : small;
  const DWORD bufSize = heap ? kPieceBytes : static_cast<DWORD>(sizeof small);
  while (true) {
    DWORD n = 0;
    // ERROR_BROKEN_PIPE is the normal end: every holder of the write end
    // has exited or closed it.
    if (!::ReadFile(readEnd, buf, bufSize, &n, nullptr) || n == 0) break;
    output->append(buf, n);
  }

  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(pi.hProcess, &code)) {
    return Error::failure("wait: " + systemText(::GetLastError()));
  }
  if (code == 0) return Error();
  return Error::failure(windowsExitStatusText(code));
}

Error openForReading(const std::string& path, std::unique_ptr<ReadableFile>* file, FileKind* kind) {
  if (kind != nullptr) *kind = FileKind::kRegular;
  const std::wstring wide = toWide(path);
  const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (kind != nullptr && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *kind = FileKind::kDirectory;
    }
    return windowsError("open", path, err);
  }
  // A pipe or a character device (NUL, CON, COM1) is no file to read.
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    if (kind != nullptr) {
      *kind = type == FILE_TYPE_PIPE   ? FileKind::kFifo
              : type == FILE_TYPE_CHAR ? FileKind::kCharacterDevice
                                       : FileKind::kOther;
    }
    return Error::failure("open " + path + ": not a regular file");
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return windowsError("open", path, err);
  }
  *file = std::make_unique<WindowsReadableFile>(h, path, static_cast<std::uint64_t>(size.QuadPart));
  return Error();
}

Error removeFile(const std::string& path) {
  if (!::DeleteFileW(toWide(path).c_str())) return windowsError("remove", path, ::GetLastError());
  return Error();
}

// ---- Replacing a file whole ----------------------------------------------

namespace {

// A fresh suffix for a temporary name, from the clock and the process id.
std::string freshSuffix() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return uniqueSuffix(static_cast<std::uint64_t>(now.QuadPart), ::GetCurrentProcessId());
}

class WindowsReplacingFile final : public ReplacingFile {
 public:
  // `slot`: the temporary name's place in the interrupt list, or -1.
  WindowsReplacingFile(HANDLE h, std::wstring temporaryPath, int slot, std::string finalPath)
      : h_(h),
        slot_(slot),
        temporaryPath_(std::move(temporaryPath)),
        finalPath_(std::move(finalPath)) {}
  ~WindowsReplacingFile() override { discard(); }

  Error write(std::span<const std::uint8_t> data) override {
    if (h_ == INVALID_HANDLE_VALUE) return windowsError("write", finalPath_, ERROR_INVALID_HANDLE);
    return writeAllTo(h_, finalPath_, data);
  }

  Error writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (h_ == INVALID_HANDLE_VALUE) return windowsError("write", finalPath_, ERROR_INVALID_HANDLE);
    // The file pointer is moved there for the write and back to the end
    // after it, where the appends go on.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(h_, at, nullptr, FILE_BEGIN))
      return windowsError("write", finalPath_, ::GetLastError());
    Error err = writeAllTo(h_, finalPath_, data);
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (!::SetFilePointerEx(h_, none, nullptr, FILE_END) && err.ok())
      err = windowsError("write", finalPath_, ::GetLastError());
    return err;
  }

  // Windows sets the space aside as the file grows; nothing to gain here.
  void reserve(std::uint64_t) override {}
  // A file held open could not be replaced by the move at all.
  void holdEarlier() override {}

  Error close() override {
    if (h_ == INVALID_HANDLE_VALUE) return Error();
    if (!::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE))) {
      return windowsError("close", finalPath_, ::GetLastError());
    }
    return Error();
  }

  Error commit() override {
    Error err = close();
    if (err.ok() && temporaryPath_.empty())
      err = windowsError("replace", finalPath_, ERROR_INVALID_HANDLE);
    // Replaces the final name in one step: a reader opens either the earlier
    // file or this one.
    if (err.ok()) {
      const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
      if (!::MoveFileExW(temporaryPath_.c_str(), toWide(finalPath_).c_str(),
                         MOVEFILE_REPLACE_EXISTING)) {
        err = windowsError("replace", finalPath_, ::GetLastError());
      } else {
        temporaryPath_.clear();
        interruptList().remove(std::exchange(slot_, -1));
      }
    }
    if (!err.ok()) discard();
    return err;
  }

 private:
  void discard() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE));
    if (temporaryPath_.empty()) return;
    const std::lock_guard<std::recursive_mutex> lock(interruptList().guard());
    ::DeleteFileW(temporaryPath_.c_str());
    temporaryPath_.clear();
    interruptList().remove(std::exchange(slot_, -1));
  }

  HANDLE h_;
  int slot_;
  std::wstring temporaryPath_;  // empty once moved into place or removed
  std::string finalPath_;
};

}  // namespace

Error createReplacing(const std::string& finalPath, std::unique_ptr<ReplacingFile>* file) {
  const std::wstring wideFinal = toWide(finalPath);
  // Opening the final path for writing, without creating or truncating it,
  // tells what writing over it in place would have met: a read-only file, a
  // directory, or a file that another program holds without sharing it
  // refuses here with the system's own text.
  const HANDLE probe = ::CreateFileW(wideFinal.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
  } else if (const DWORD err = ::GetLastError(); err != ERROR_FILE_NOT_FOUND) {
    return windowsError("open", finalPath, err);
  }

  // Paths of MAX_PATH characters and more need the system's long-path
  // support, which is off by default.
  bool shortForm = wideFinal.size() + 15 >= MAX_PATH;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporaryUtf8 = temporaryName(finalPath, freshSuffix(), shortForm, "\\/");
    std::wstring temporaryPath = toWide(temporaryUtf8);
    std::unique_lock<std::recursive_mutex> lock(interruptList().guard());
    const HANDLE h = ::CreateFileW(temporaryPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD err = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE) {
      const int slot = interruptList().add(temporaryUtf8.c_str());
      lock.unlock();
      *file = std::make_unique<WindowsReplacingFile>(h, std::move(temporaryPath), slot, finalPath);
      return Error();
    }
    lock.unlock();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
    if (err == ERROR_FILENAME_EXCED_RANGE && !shortForm) {
      shortForm = true;
      continue;
    }
    // A missing or unwritable folder refuses the temporary file exactly as
    // it would refuse the final one.
    return windowsError("open", finalPath, err);
  }
  return windowsError("open", finalPath, ERROR_FILE_EXISTS);
}

// Windows has no unnamed files; every replacing file has a temporary name.
void allowUnnamedFiles(bool) {}

// ---- Interrupts and locks ------------------------------------------------

InterruptsHeldOff::InterruptsHeldOff() { interruptList().guard().lock(); }
InterruptsHeldOff::~InterruptsHeldOff() { interruptList().guard().unlock(); }

namespace {

// Runs on a thread of its own that the system starts for the event. The
// files are still open (shared for deletion), so they go once the process
// has ended. The process then ends with the status the system's own
// handling gives an interrupt, without ExitProcess's detach code, which
// could wait on a lock held by a thread stopped half-way.
BOOL WINAPI removeTemporariesAndEnd(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Kept: no file is made or moved any more.
  interruptList().guard().lock();
  interruptList().forEach([](const char* name) { ::DeleteFileW(toWide(name).c_str()); });
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE h) : h_(h) {}
  ~WindowsFileLock() override { ::CloseHandle(h_); }  // closing releases the lock

 private:
  HANDLE h_;
};

}  // namespace

void removeTemporariesOnInterrupt() { ::SetConsoleCtrlHandler(removeTemporariesAndEnd, TRUE); }

void ignoreBrokenPipe() {}

std::unique_ptr<FileLock> lockFile(const std::string& path) {
  const HANDLE h = ::CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return nullptr;
  }
  // Windows locks keep every other handle from reading the bytes they
  // cover, the program's own reader among them; this one covers a byte no
  // file reaches, which only other locks meet.
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    ::CloseHandle(h);
    return nullptr;
  }
  return std::make_unique<WindowsFileLock>(h);
}

void writeStandardOutput(std::string_view text) { writeConsoleOrFile(STD_OUTPUT_HANDLE, text); }
void writeStandardError(std::string_view text) { writeConsoleOrFile(STD_ERROR_HANDLE, text); }

LocalTime localTimeNow() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

void exitImmediately(int status) {
  // Bounded, so that a start that hangs cannot keep the process alive.
  (void)startGuard().try_lock_for(std::chrono::seconds(5));
  // TerminateProcess rather than ExitProcess: ExitProcess stops the other
  // threads wherever they are and then runs every DLL's detach code, which
  // can wait forever for a lock that one of those threads held (the heap,
  // the loader). Termination runs no code in this process at all; our
  // console output is unbuffered, so nothing is lost.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

namespace {
// Below this, ordinary malloc serves: no point in a mapping per small raster.
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
}  // namespace

void* allocateLarge(std::size_t size) {
  if (size < kMapThreshold) return std::malloc(size);
  // Committed but untouched: pages get their physical memory on first write.
  // Large pages would need the "Lock pages in memory" privilege, which
  // ordinary accounts lack, so plain pages it is.
  return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freeLarge(void* p, std::size_t size) {
  if (p == nullptr) return;
  if (size < kMapThreshold) {
    std::free(p);
    return;
  }
  ::VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace platform
