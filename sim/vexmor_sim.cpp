// The vexmor-sim program: the controller on a simulated amplifier board in a board root of its own.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/command_line.h"
#include "core/controller.h"
#include "record/works.h"
#include "display/png_image.h"
#include "platform/board.h"
#include "platform/board_clock.h"
#include "platform/board_root.h"
#include "platform/log.h"
#include "platform/usb_ids.h"
#include "sim/amp_micro.h"
#include "sim/board_probes.h"
#include "sim/board_root_setup.h"
#include "sim/console_reader.h"
#include "sim/ft817_transceiver.h"
#include "sim/gpio_model.h"
#include "sim/neb_cat_port.h"
#include "sim/neb_transceiver.h"
#include "sim/panel_buttons.h"
#include "sim/panel_shot.h"
#include "sim/power_micro.h"
#include "sim/service_keyboard.h"
#include "sim/sim_banner.h"
#include "sim/sim_board.h"
#include "sim/sim_audio.h"
#include "sim/sim_console.h"
#include "sim/sim_usb_bus.h"
#include "sim/tuner_physics.h"
#include "sim/usb_transceiver.h"
#include "sim/usb_devices.h"
#include "sim/virtual_panel.h"

namespace {

// The temporary board root this run made, removed when the program ends; empty for a given --root.
std::string g_temporaryRoot;

void RemoveTemporaryRoot() {
  if (g_temporaryRoot.empty()) return;
  if (!RemoveBoardRootTree(g_temporaryRoot))
    fprintf(stderr, "vexmor-sim: cannot remove the temporary board root %s: %s\n", g_temporaryRoot.c_str(),
            strerror(errno));
  g_temporaryRoot.clear();
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine options;
  if (!ParseCommandLine(argc, argv, &options, true)) {
    fprintf(stderr, "vexmor-sim: %s\n%s", options.error.c_str(), UsageText(true));
    return 2;
  }
  if (options.help) {
    fputs(UsageText(true), stdout);
    return 0;
  }
  std::string root = options.root.empty() ? MakeTemporaryBoardRoot() : options.root;
  // Registered before any static of the run, so that it runs after their destructors.
  if (options.root.empty()) {
    g_temporaryRoot = root;
    atexit(RemoveTemporaryRoot);
  }
  // The simulated board, built and installed once before any device or thread starts: the
  // simulated devices share its clock. The GPIO block is never freed: the button thread may
  // still write to it while the program ends.
  static GpioModel* gpio = new GpioModel;
  static SimUsbBus usbBus;
  InstallBoard(SimulatedBoard(root, options.clockScale, gpio, &usbBus));
  if (root.empty() || BoardRootIsHost()) {
    fprintf(stderr, "vexmor-sim: the simulated board needs a board root of its own, not the host's /\n");
    return 2;
  }
  LogOpen(true);
  std::string message;
  if (!PrepareBoardRoot(&message, options.ampModel)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  fprintf(stderr, "vexmor-sim: board root %s\n", BoardRoot());
  // The sound devices of the board, before the controller opens one.
  if (!WriteSimAudioConfig(ExecutableDirectory(), SimAudioSignal{}, &message)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  fprintf(stderr, "vexmor-sim: sound device hw:N captures a 1 kHz tone, plays into %s\n",
          BoardPath(kSimAudioOutPath).c_str());
  // The remote server listens on the loopback address only, on --remote's port for this run or
  // else the settings' TcpPort; a free one is chosen here for 0, so that the banner can name it.
  std::string passphrase;
  int settingsPort = 0;
  if (!ConfigureRemoteServer(&passphrase, &settingsPort, &message)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  SimBannerFacts banner;
  banner.passphrase = passphrase;
  banner.remotePort = options.remotePort >= 0 ? options.remotePort : settingsPort;
  int probed = ProbeLoopbackPort(banner.remotePort, &banner.remoteError);
  if (probed > 0) banner.remotePort = probed;
  UseRemotePort(banner.remotePort);
  SeedSimBoardState();  // network settings, a wired link that is up, the board's temperatures
  // The screen pictures built next to the program, unless given.
  std::string pictures = options.picturesGiven ? options.pictures : ExecutableDirectory() + "/pictures";
  SetPictureDirectory(pictures.c_str());
  fprintf(stderr, "vexmor-sim: screen pictures from %s\n", pictures.empty() ? "the working directory" : pictures.c_str());

  // The amplifier's micro-controller on the far end of the amplifier serial line. Static, so
  // that an exit() from the controller still stops its thread before the program ends.
  static AmpMicroSim amplifier(options.ampModel);
  std::string linePath = BoardPath("/dev/ttyAMA0");
  if (!amplifier.Start() || !amplifier.LinkInto(linePath)) {
    fprintf(stderr, "vexmor-sim: cannot set up the simulated amplifier on %s: %s\n", linePath.c_str(),
            strerror(errno));
    return 1;
  }
  fprintf(stderr, "vexmor-sim: %d W amplifier micro-controller on %s\n", options.ampModel,
          amplifier.DevicePath().c_str());
  // The antennas on the three outputs, each cut for the band in use: a dipole, a doublet far
  // from resonance and an end-fed long wire.
  amplifier.ConnectAntenna(1, Antenna{AntennaKind::Dipole, 0});
  amplifier.ConnectAntenna(2, Antenna{AntennaKind::Doublet, 0});
  amplifier.ConnectAntenna(3, Antenna{AntennaKind::LongWire, 0});

  // The companion transceiver on the EXT IO line; its carrier drives the amplifier.
  static NebTransceiverSim transceiver;
  std::string extIoPath = BoardPath("/dev/ZUNASER");
  if (!transceiver.Start() || !transceiver.LinkInto(extIoPath)) {
    fprintf(stderr, "vexmor-sim: cannot set up the simulated transceiver on %s: %s\n", extIoPath.c_str(),
            strerror(errno));
    return 1;
  }
  transceiver.SetTransmitListener([](bool keyed, double watts) {
    amplifier.SetDrive(watts);
    amplifier.SetTransmitting(keyed);
  });
  fprintf(stderr, "vexmor-sim: transceiver on the EXT IO line %s\n", transceiver.DevicePath().c_str());

  // The same transceiver's USB port on the simulated bus, behind a hub: its I/Q stream shows the
  // band around the frequency its EXT IO frames report.
  static UsbTransceiverSim usbTransceiver;
  usbTransceiver.SetRadioSource([] {
    NebRadioState st = transceiver.Snapshot();
    return UsbRadioView{st.split || st.vfoB ? st.freqB : st.freqA, st.keyed, st.lp != 0};
  });
  usbBus.AddPlainDevice(0x1d6b, 0x0002);
  usbBus.AddTransceiver(&usbTransceiver);
  usbTransceiver.Start();
  fprintf(stderr, "vexmor-sim: transceiver's I/Q stream on the USB bus, %04x:%04x\n", PxrVendorId, PxrNebProductId);
  // The same transceiver's CAT port, a USB serial device, with the transceiver and its sound
  // adapter on the USB bus.
  static NebCatPortSim catPort(&transceiver);
  std::string catPath = BoardPath("/dev/ttyUSB0");
  if (!catPort.Start() || !catPort.LinkInto(catPath)) {
    fprintf(stderr, "vexmor-sim: cannot set up the transceiver's CAT port on %s: %s\n", catPath.c_str(), strerror(errno));
    return 1;
  }
  if (!PlugSimUsbDevices(DefaultSimUsbDevices(), &message)) {
    fprintf(stderr, "vexmor-sim: %s\n", message.c_str());
    return 1;
  }
  fprintf(stderr, "vexmor-sim: transceiver's CAT port on /dev/ttyUSB0 (%s), the transceiver and its sound adapter on USB\n",
          catPort.DevicePath().c_str());

  // An FT-817 on the serial CAT line, for the banks whose interface is the FT-817.
  static Ft817Sim ft817;
  std::string ft817Path = BoardPath("/dev/ZUNA817");
  if (!ft817.Start() || !ft817.LinkInto(ft817Path)) {
    fprintf(stderr, "vexmor-sim: cannot set up the simulated FT-817 on %s: %s\n", ft817Path.c_str(), strerror(errno));
    return 1;
  }
  fprintf(stderr, "vexmor-sim: FT-817 on the serial CAT line %s\n", ft817.DevicePath().c_str());

  // The power micro-controller on two pins of the GPIO block behind the front panel.
  static PowerMicroSim* powerMicro = new PowerMicroSim(gpio, options.ampModel);
  // The supplies carry the amplifier's drain current. The micro comes up in remote mode, as an
  // earlier remote session left it, so that a local start shows the controller setting it back.
  powerMicro->SetLoadSource([] { return amplifier.Truth().op.drainA; });
  powerMicro->SetRemote(true);
  // Switching off cuts the controller's supplies: the program ends at once, like a power cut.
  powerMicro->SetPowerOff([] {
    fprintf(stderr, "vexmor-sim: the power micro-controller switched the supplies off\n");
    RemoveTemporaryRoot();
    _exit(0);
  });
  fprintf(stderr, "vexmor-sim: power micro-controller on GPIO 4 and 6, firmware 9\n");

  // The service keyboard, plugged in before the controller looks for it.
  static ServiceKeyboardSim keyboard;
  if (!keyboard.Start()) {
    fprintf(stderr, "vexmor-sim: cannot set up the service keyboard on %s: %s\n", keyboard.DevicePath().c_str(),
            strerror(errno));
    return 1;
  }
  fprintf(stderr, "vexmor-sim: service keyboard on %s\n", keyboard.DevicePath().c_str());

  // The console: a status line every second on standard error (and the lines' traffic with
  // --trace); lines typed on standard input drive the simulated devices ("help" lists them),
  // the answers go to standard error. End of input ends only the reader. Static after works,
  // so that it stops before the record goes.
  static Works works{};
  // The six front-panel buttons on the key inputs of the GPIO block. --combo holds some of them
  // down through the controller's start-up phase, from the start of the splash to its end.
  static PanelButtonsSim buttons([](int pin, int level) { gpio->DriveInput(pin, level); });
  buttons.Start();
  if (!options.combo.empty()) {
    HoldThroughStartupOf(&buttons, options.combo, &works);
    std::string keys;
    for (int key : options.combo) keys.append(1, ' ').append(std::to_string(key));
    fprintf(stderr, "vexmor-sim: front-panel keys%s held down through the start-up phase\n", keys.c_str());
  }
  static SimConsole console(&works, &amplifier, &transceiver, stderr);
  console.SetTrace(options.trace);
  // Once a second on a terminal, where the line is rewritten in place; elsewhere (a log file, a
  // pipe) every 5 s, so that it does not bury the log.
  const double statusSeconds = options.statusEverySeconds > 0 ? options.statusEverySeconds
                                                               : (isatty(STDERR_FILENO) == 1 ? 1.0 : 5.0);
  console.SetStatusPeriod(static_cast<int64_t>(statusSeconds * 1000));
  console.AddCommand("tiny", [](const std::string& line) { return powerMicro->Command(line); });
  console.AddHelp(PowerMicroConsoleHelp());
  console.AddCommand("usb", [](const std::string& line) { return usbTransceiver.Command(line); });
  console.AddHelp(UsbTransceiverConsoleHelp());
  console.AddCommand("ft817", [](const std::string& line) {
    std::string answer = ft817.Command(line);
    return answer.empty() ? "done: " + line + "\n" : answer;
  });
  console.AddHelp(Ft817ConsoleHelp());
  console.AddCommand("catport", [](const std::string& line) {
    std::string answer = catPort.Command(line);
    return answer.empty() ? "done: " + line + "\n" : answer;
  });
  console.AddHelp(NebCatPortConsoleHelp());
  console.AddCommand("kbd", [](const std::string& line) { return keyboard.Command(line); });
  console.AddHelp(kServiceKeyboardHelp);
  AddPanelButtonCommands(&console, &buttons, &works);
  console.AddCommand("shot", [](const std::string& line) {
    std::string path = line.size() > 5 ? line.substr(5) : "";
    path.erase(0, path.find_first_not_of(' '));
    if (path.empty()) return std::string("error: shot needs a file\n");
    return SavePanelShot(&works, path);
  });
  console.AddHelp("Panel:\n"
                  "shot FILE                       save what the panel shows as a PNG picture\n");
  // How well the controller's supervisor loop keeps its period, since the last time asked.
  console.AddCommand("timing", [](const std::string&) {
    static uint32_t lastPasses = 0;
    static int64_t lastUs = 0;
    uint32_t passes = works.supervisorPasses.load();
    int64_t now = BoardNowUs();
    char text[160];
    snprintf(text, sizeof text, "timing: %u supervisor passes in %.3f s, longest pass %d us\n", passes - lastPasses,
             static_cast<double>(now - lastUs) / 1e6, works.supervisorPassMaxUs.exchange(0));
    lastPasses = passes;
    lastUs = now;
    return std::string(text);
  });
  console.AddHelp("timing                          supervisor passes and the longest pass since last asked\n");
  AddBoardProbeCommands(&console);
  console.Start();
  // The panel saved periodically (--shot-every); it stops before the record goes.
  static PeriodicPanelShot shots(&works, options.shotEverySeconds, options.shotFile);
  if (options.shotEverySeconds > 0) shots.Start();
  // The virtual front panel (--panel): the LCD and the six buttons in a browser on this machine.
  // It stops before the record goes. Without it the board runs on, and says so.
  static VirtualPanel panel(&works, &buttons);
  if (options.panelPort >= 0) {
    if (panel.Start(options.panelPort))
      banner.panelPort = panel.Port();
    else
      fprintf(stderr, "vexmor-sim: the virtual front panel cannot listen on 127.0.0.1 port %d; going on without it\n",
              options.panelPort);
  }
  fputs(SimBanner(banner).c_str(), stderr);
  fflush(stderr);
  // Ends before the devices it commands: an exit() from the controller destroys it first.
  static ConsoleReader reader;
  if (!reader.Start(STDIN_FILENO, [](const std::string& line) { LogToStderr(console.Command(line).c_str()); }))
    fprintf(stderr, "vexmor-sim: the console cannot read its input; going on without it\n");

  UseControlPort(options.ampctlPort, options.ampctlAddress.c_str());
  InstallThreadFunctions();
  int status = RunController(&works);
  reader.Stop();
  panel.Stop();
  shots.Stop();
  console.Stop();
  keyboard.Stop();
  buttons.Stop();
  usbTransceiver.Stop();
  ft817.Stop();
  catPort.Stop();
  transceiver.Stop();
  amplifier.Stop();
  return status;
}
