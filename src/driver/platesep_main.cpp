// platesep: splits a CMYK image into seven gray separation plates, moving
// yellow onto extra plates where black, cyan or magenta carries no ink so
// that it can be screened at that colour's angle.
//
// The run driver: presence check, command line, the stages in order, the
// closing banner and the removal of the intermediate channel files.
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/options.h"
#include "driver/run.h"
#include "extraction/extraction.h"
#include "naming/naming.h"
#include "plates/plate_stage.h"
#include "platform/platform.h"

namespace {

int run(const std::vector<std::string>& arguments) {
  // Checked before the command line is looked at: without magick nothing
  // else is possible, not even help.
  std::string magick;
  if (!platform::findProgram("magick", &magick).ok()) {
    fatal("Критическая ошибка: Утилита 'magick' (ImageMagick) должна быть установлена и доступна в PATH.");
  }

  FlagSet flags(arguments.empty() ? std::string() : arguments[0]);
  flags.addInt("t", 0, "threshold (0-20)");
  parseCommandLineOrExit(flags, arguments);

  if (flags.positional().empty()) {
    platform::writeStandardOutput("Usage:  [-t N] <input_file>\n");
    return 1;
  }
  const std::string inputPath = flags.positional()[0];
  const std::int64_t t = flags.intValue("t");

  logLine("Входной файл: " + inputPath);
  logLine("Порог (0-20): " + std::to_string(t));
  const std::uint8_t inkThreshold = inkThresholdFor(t);

  logLine("Этап 1: Разделение исходного файла на каналы...");
  const std::array<std::string, 4> channelFiles = allChannelFiles(inputPath);
  separateChannels(inputPath, channelFiles);

  const Error err = processAndWritePlates(channelFiles, inputPath, inkThreshold);
  if (!err.ok()) fatal(err.message());

  const std::string rule(54, '=');
  logLine(rule);
  logLine("7 итоговых файлов-пластин успешно созданы.");
  logLine(rule);

  for (const std::string& file : channelFiles) {
    (void)platform::removeFile(file);  // a file that will not go is left in place, silently
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
// Windows hands the command line over as UTF-16; the platform layer turns it
// into UTF-8 words.
int wmain(int, wchar_t**) { return run(platform::commandLineArguments(0, nullptr)); }
#else
int main(int argc, char** argv) { return run(platform::commandLineArguments(argc, argv)); }
#endif
