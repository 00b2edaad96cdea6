// The thin layer between platesep and the operating system: program search,
// process runner, files, console, clock, process exit and large buffers.
// Every text is UTF-8; OS types never appear here. The POSIX and Windows
// implementations live side by side in platform_posix.cpp and
// platform_windows.cpp; CMake builds one of them.
//
// OS failures become Error values whose message reads the operation word
// ("open", "read", "write", "fork/exec"), a blank, the path, ": " and the
// system's own text for the error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_io.h"
#include "base/error.h"

namespace platform {

// ---- Command line -------------------------------------------------------

// The program's arguments as UTF-8, the program name first. On POSIX these
// are argv's bytes unchanged; on Windows they come from the wide command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// ---- Program search and process runner ----------------------------------

// Looks `name` up on PATH (with PATHEXT's extensions on Windows), entries in
// order. An empty entry means the current directory. A program found only
// through the current directory or a relative entry does not count.
// On success stores the absolute path in *fullPath. Errors:
//   exec: "NAME": executable file not found in $PATH      (%PATH% on Windows)
//   exec: "NAME": cannot run executable found relative to current directory
Error findProgram(const std::string& name, std::string* fullPath);

// Starts the program at `fullPath` with `args` (not including argv[0], which
// the runner supplies as fullPath), without a shell, standard input from the
// null device, the current environment and directory. Waits for it and
// stores everything it wrote to standard output and standard error, joined in
// the order written, in *output (also on failure; empty if it never started).
// Errors: "exit status N"; on POSIX "signal: NAME" for a child ended by a
// signal; on Windows "exit status 0x..." for codes of 65536 and above;
// "fork/exec FULLPATH: system text" when it cannot be started.
// Safe to call from several threads at once.
Error runProgram(const std::string& fullPath, const std::vector<std::string>& args,
                 std::string* output);

// ---- Files ---------------------------------------------------------------

class ReadableFile : public ByteSource {
 public:
  // Closes the file; a failure to close is ignored.
  virtual void close() = 0;
};

// What stands under a path that was opened.
enum class FileKind {
  kRegular,
  kDirectory,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kSocket,
  kOther
};

// Opens an existing regular file for reading only. Error: "open PATH:
// system text"; for a directory the system's text for that ("Is a
// directory"), for anything else that is not a regular file (a FIFO, a
// device) "open PATH: not a regular file". The open never waits: a FIFO
// without a writer is refused at once. When `kind` is given it tells what
// was found (also on those two errors; kRegular otherwise).
// The file is never mapped: what a reader takes from it is copied into
// memory of its own, so a file that another program truncates or rewrites
// later cannot fault the reader or change what it took.
Error openForReading(const std::string& path, std::unique_ptr<ReadableFile>* file,
                     FileKind* kind = nullptr);

// Removes a file. Error: "remove PATH: system text".
Error removeFile(const std::string& path);

// ---- Replacing a file whole ----------------------------------------------

// A new file that takes the place of its final path only once it is
// complete, so a reader of the final path sees the earlier file or the
// complete new one, never a part. Where the file system allows (Linux,
// O_TMPFILE), it has no name at all until commit() links it in: a process
// killed at any moment, or a power cut, leaves nothing behind. Elsewhere it
// is written under a temporary name of its own in the final path's folder
// ("FINAL.partial-XXXXXX") and moved over the final path by commit(); an
// interrupt removes it once removeTemporariesOnInterrupt() has been called.
// Destroying it uncommitted closes and removes the temporary file. Its
// errors name the final path: the temporary one means nothing to a user and
// is gone once the error is seen.
class ReplacingFile : public RewritableSink {
 public:
  // write, writeAt: "write FINAL: system text".

  // Closes the temporary file and reports a failure to close (data the
  // system could not store): "close FINAL: system text". Further writes fail.
  virtual Error close() = 0;
  // Closes the file if that has not been done, then moves it over the final
  // path, replacing whatever file stood there. Error: that of close, or
  // "replace FINAL: system text". Once it has failed or succeeded, no
  // temporary file is left.
  virtual Error commit() = 0;
  // Says how long the file will be, so the system can set aside its disk
  // space before the writes rather than page by page as they come. Only a
  // hint: nothing fails, the file's size does not change, and a system or
  // file system without the means does nothing.
  virtual void reserve(std::uint64_t bytes) = 0;
  // Keeps the file that stands under the final path now (if any) from being
  // freed by commit() until this object is destroyed. Freeing a large file
  // can take tens of milliseconds (a disk that discards freed blocks); a set
  // of files whose earlier ones are held changes over in the time the moves
  // themselves take, and the earlier files are freed after the last move.
  // Only a help: where nothing can be held, commit() frees as before.
  virtual void holdEarlier() = 0;
};

// Makes sure that the file at `finalPath` can be replaced, then creates the
// temporary file beside it: an ordinary file, empty, open for writing, with
// permission bits 0666 before the umask. Nothing is created, opened for
// writing or changed under the final path itself, beyond opening an existing
// file there to learn that it could be written. That file is about to be
// replaced and is not read again: where the system allows, the memory that
// caches it is given back then, so that the new file's pages take the place
// of its pages rather than push other files out of the cache (its contents
// stay as they are). Error: "open FINAL: system
// text" when an existing file there cannot be opened for writing (a
// read-only file, a directory), or when its folder takes no new file (it is
// missing or not writable), with the system's text for exactly that.
Error createReplacing(const std::string& finalPath, std::unique_ptr<ReplacingFile>* file);

// Whether replacing files may be made without a name where the system
// allows it (the default). Tests turn it off to see the named way on a file
// system that would not need it.
void allowUnnamedFiles(bool allowed);

// ---- Interrupts and locks ------------------------------------------------

// From now on a console interrupt (SIGINT, SIGTERM and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break, closing the console window, logoff and shutdown on
// Windows) first removes the temporary files of every replacing file not
// yet committed, then ends the process as the interrupt would have: on
// POSIX by the signal itself, at its default action, so that the exit
// status is 128 + its number. Call once, from the main thread, before any
// replacing file is made.
void removeTemporariesOnInterrupt();

// While one lives, an interrupt waits: its temporary files are removed and
// the process ended only once the holder is gone. A set of files that are
// moved into place together holds one over the moves, so that an interrupt
// leaves either the whole new set or the whole earlier one, never the first
// plates of one beside the rest of the other. Hold it over moments only.
class InterruptsHeldOff {
 public:
  InterruptsHeldOff();
  ~InterruptsHeldOff();
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;
};

// A write to a pipe whose reader has gone fails (and is ignored by the
// console functions) instead of ending the process with SIGPIPE. Nothing on
// Windows, which has no such signal. Child processes start with the default
// again.
void ignoreBrokenPipe();

// An advisory lock held on a file for as long as the object lives. It
// keeps out other processes that ask for the same lock, nothing else:
// reading and writing the file stay as they were.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Waits until this process holds the exclusive lock of the file at `path`
// (flock on POSIX; on Windows LockFileEx on a byte far beyond any file's
// end, so that no read of the file meets the lock). Null when the file
// cannot be opened or the file system keeps no locks: the caller then goes
// on without one, and its own open of the file reports what is wrong. The
// open never waits on a FIFO.
std::unique_ptr<FileLock> lockFile(const std::string& path);

// ---- Console -------------------------------------------------------------

// Writes UTF-8 text to standard output / standard error unbuffered, in one
// write request where the system allows. On a Windows console window the
// text goes out as wide characters.
void writeStandardOutput(std::string_view text);
void writeStandardError(std::string_view text);

// ---- Clock and process ---------------------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localTimeNow();

// Ends the process at once with `status`: no destructors, no atexit
// handlers, no joining of threads, child processes left running.
[[noreturn]] void exitImmediately(int status);

// ---- Large buffers -------------------------------------------------------

// Allocates `size` bytes for raster data without touching the pages, so the
// memory is committed as the data arrives. Big blocks are aligned so that the
// system can back them with large pages. Returns nullptr when the memory is
// not available. Release with freeLarge(p, size).
void* allocateLarge(std::size_t size);
void freeLarge(void* p, std::size_t size);

}  // namespace platform
