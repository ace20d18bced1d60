/*
 * Turns the parsed flags into one run mode, and picks the program the window opens on.
 */
#include "klpush/modes.h"

namespace kl::klpush {

Mode chooseMode(const Flags& f) {
  if (f.version) return Mode::version;
  if (f.uninstall) return Mode::uninstall;
  if (!f.pillPng.empty()) return Mode::pillPicture;
  if (f.watch) return Mode::watch;
  if (f.pill) return Mode::pill;
  if (f.install) return Mode::install;
  if (!f.dump.empty()) return Mode::dump;
  return Mode::window;
}

app::Source source(bool mozaikFlag, bool hasPositional, const SourceProbes& probes) {
  if (mozaikFlag) return app::Source::mozaik;
  if (hasPositional) return app::Source::cabinetVision;  // the Cabinet Vision button's launch
  // Mozaik is chosen here only when Cabinet Vision is absent and Mozaik is found; with both or
  // neither, the answer stays Cabinet Vision.
  if (!probes.cabinetVisionInstalled() && probes.mozaikFound()) return app::Source::mozaik;
  return app::Source::cabinetVision;
}

}  // namespace kl::klpush
