// platesep: splits a CMYK image into seven gray separation plates, moving
// yellow onto extra plates where black, cyan or magenta carries no ink so
// that it can be screened at that colour's angle.
//
// The run driver: presence check, command line, the stages in order, the
// closing banner and the removal of the intermediate channel files. Every
// failure ends the process here, with one fatal line and status 1.
#include <memory>
#include <string>
#include <vector>

#include "driver/program_entry.h"
#include "driver/run.h"
#include "extraction/extraction.h"
#include "extraction/magick_program.h"
#include "naming/naming.h"
#include "plates/plate_stage.h"
#include "platform/platform.h"
#include "runtime/log.h"

int runProgram(const std::vector<std::string>& arguments) {
  // Checked before the command line is looked at: without magick nothing
  // else is possible, not even help.
  std::string magick;
  if (!findMagick(&magick).ok()) {
    fatal(
        "Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и доступна в PATH.");
  }

  const RunStart start = startRun(arguments);
  if (!start.proceed) return start.exitStatus;
  const std::string& inputPath = start.settings.inputPath;
  const std::uint8_t inkThreshold = start.settings.inkThreshold;

  // One run at a time on a scan: a second one waits here until the first
  // has its plates in place and its channel files removed (it would write
  // the same channel files), then runs as usual.
  const std::unique_ptr<platform::FileLock> scanLock = platform::lockFile(inputPath);

  logLine("Этап 1: Разделение исходного файла на каналы...");
  const std::array<std::string, 4> channelFiles = allChannelFiles(inputPath);
  // The splits still running are left behind: fatal ends the process
  // without waiting for them, as it does wherever it is called.
  if (const Error split = separateChannels(inputPath, channelFiles); !split.ok())
    fatal(split.message());

  const Error err = processAndWritePlates(channelFiles, inputPath, inkThreshold);
  if (!err.ok()) fatal(err.message());

  logClosingBanner();

  for (const std::string& file : channelFiles) {
    (void)platform::removeFile(file);  // a file that will not go is left in place, silently
  }
  return 0;
}
