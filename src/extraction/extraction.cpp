#include "extraction/extraction.h"

#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/inks.h"
#include "base/result_queue.h"
#include "base/threads.h"
#include "extraction/magick_program.h"
#include "platform/platform.h"
#include "runtime/log.h"

namespace {

// What the four workers share: read-only paths and the result queue. Each
// worker holds its own reference, so the stage may return on the first
// failure while the others still run.
struct StageState {
  std::string inputPath;
  std::array<std::string, 4> channelFiles;
  BoundedQueue<Error> results{4};  // room for every result: no worker waits to put
  // Each split's failure for memory that runs out, made before the splits
  // start: a worker out of memory can no longer make a message.
  std::array<Error, 4> outOfMemory;
};

// magick takes a word that begins with "-" for an option. "./" in front
// names the same file, so a file called "-odd.tif" stays a file name.
std::string asMagickFileArgument(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

void extractChannelOrFail(const std::shared_ptr<StageState>& state, std::size_t index);

// Runs on a worker thread, which no exception may leave: memory that runs
// out there is that split's failure.
void extractChannel(const std::shared_ptr<StageState>& state, std::size_t index) {
  try {
    extractChannelOrFail(state, index);
  } catch (const std::bad_alloc&) {
    // The queue has room for all four results from the start, so putting
    // one takes no memory.
    state->results.put(std::move(state->outOfMemory[index]));
  }
}

void extractChannelOrFail(const std::shared_ptr<StageState>& state, std::size_t index) {
  const char* channel = kInks[index].magickName;
  std::string output;
  std::string magick;
  Error err = findMagick(&magick);
  if (err.ok()) {
    const std::vector<std::string> args = {asMagickFileArgument(state->inputPath),
                                           "-channel",
                                           channel,
                                           "-separate",
                                           "-negate",
                                           asMagickFileArgument(state->channelFiles[index])};
    err = platform::runProgram(magick, args, &output);
  }
  if (!err.ok()) {
    // magick's own words go on the lines after the runner's error; the line
    // break stands even when magick said nothing.
    state->results.put(Error::failure(std::string("не удалось извлечь канал ") + channel + ": " +
                                      err.message() + "\n" + output));
    return;
  }
  logLine(std::string(" -> Канал '") + channel + "' извлечён");
  state->results.put(Error());
}

}  // namespace

Error separateChannels(const std::string& inputPath,
                       const std::array<std::string, 4>& channelFiles) {
  auto state = std::make_shared<StageState>();
  state->inputPath = inputPath;
  state->channelFiles = channelFiles;
  for (std::size_t i = 0; i < channelFiles.size(); ++i) {
    state->outOfMemory[i] = Error::failure(std::string("не удалось извлечь канал ") +
                                           kInks[i].magickName + ": out of memory\n");
  }

  std::vector<std::thread> workers(channelFiles.size());
  for (std::size_t i = 0; i < channelFiles.size(); ++i) {
    // Where no thread can be had (a limit on tasks), the split runs here,
    // after those already started: the same work, fewer at once.
    if (!startThread(&workers[i], [state, i] { extractChannel(state, i); }).ok()) {
      extractChannel(state, i);
    }
  }
  // Results arrive in the order the workers finish.
  for (std::size_t i = 0; i < channelFiles.size(); ++i) {
    // Never closed: every take gets a result.
    const Error result = *state->results.take();
    if (!result.ok()) {
      // The caller ends the run on this error at once; waiting for the
      // other splits would only delay that.
      for (std::thread& w : workers) {
        if (w.joinable()) w.detach();
      }
      return Error::wrap("Ошибка на этапе разделения каналов", result);
    }
  }
  // All four have put their result; the threads end right after that.
  for (std::thread& w : workers) {
    if (w.joinable()) w.join();
  }
  return Error();
}
