// Start-up, the wait for the end of the run, and shutdown of the whole controller.
#include "core/controller.h"

#include <csignal>
#include <cstring>
#include <opus/opus.h>
#include <pthread.h>

#include "amplifier/calibration.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "amplifier/link_commands.h"
#include "amplifier/thermal.h"
#include "record/defaults.h"
#include "record/globals.h"
#include "record/setup.h"
#include "core/splash.h"
#include "core/stop_request.h"
#include "core/supervisor.h"
#include "threads/threads.h"
#include "threads/tiny_mailbox.h"
#include "remote/audio_capture.h"
#include "remote/audio_codec.h"
#include "remote/audio_playback.h"
#include "remote/ws_server.h"
#include "remote/ampctl_server.h"
#include "record/update_markers.h"
#include "record/version.h"
#include "record/works.h"
#include "display/fb_graph.h"
#include "display/png_image.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"
#include "panel/gpio_thread.h"
#include "panel/keyboard.h"
#include "panel/labels.h"
#include "panel/work_image.h"
#include "panel/menu_model.h"
#include "panel/service_actions.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "transceiver/cat_link.h"
#include "transceiver/cat_serial.h"
#include "transceiver/cw_keying.h"
#include "transceiver/ext_io.h"
#include "transceiver/neb_read.h"
#include "transceiver/remote_probes.h"
#include "record/transceiver_params.h"
#include "tuner/auto_tune.h"
#include "tuner/bank_table.h"
#include "tuner/filter_table.h"
#include "tuner/link_attach.h"
#include "tuner/plot_table.h"
#include "system/lan_settings.h"
#include "system/system_probes.h"

void InstallThreadFunctions() {
  SetThreadFunction(ThreadId::GPIO, GPIO);
  SetThreadFunction(ThreadId::Linear, Linear);
  SetThreadFunction(ThreadId::Load, LoadThread);
  SetThreadFunction(ThreadId::AggFW, AggFWThread);
  SetThreadFunction(ThreadId::Serial, Serial);
  SetThreadFunction(ThreadId::Keyb, keyb);
  SetThreadFunction(ThreadId::Timer, timer);
  SetThreadFunction(ThreadId::Wsocket, Wsocket);
  SetThreadFunction(ThreadId::LANInfo, LANInfoThread);
  SetThreadFunction(ThreadId::NEBRead, NEBRead);
  SetThreadFunction(ThreadId::CatSerial, CatSerial);
  SetThreadFunction(ThreadId::Cat, Cat);
  SetThreadFunction(ThreadId::CW, CW);
  SetThreadFunction(ThreadId::Leggi, th_leggi);
  SetThreadFunction(ThreadId::Scrivi, th_scrivi);
}

void sighandler(int) {}

void InstallSignalHandlers() {
  for (int sig = 1; sig <= 30; ++sig) {
    switch (sig) {
      // A stop request: handled for each run by StartStopWatch.
      case SIGINT:
      case SIGTERM:
      case SIGCHLD:
      case SIGIO:
      // Faults keep their default action: ignoring them would re-run the faulting instruction
      // forever and leave a hung controller instead of a restart.
      case SIGILL:
      case SIGTRAP:
      case SIGABRT:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
      case SIGKILL:
      case SIGSTOP:
        continue;
      default:
        signal(sig, sighandler);
    }
  }
}

namespace {

// The companion objects main owns for the whole run.
struct Companions {
  SetupText setup{};
  TransceiverParams rxParams{};
  pthread_mutex_t serMut = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_t wsockMut = PTHREAD_MUTEX_INITIALIZER;
  int32_t spectrum[2][1024]{};
};

void AttachCompanions(Works* w, Companions* c) {
  w->setup = &c->setup;
  w->rxParams = &c->rxParams;
  w->serMutPtr = &c->serMut;
  w->wsockMutex = &c->wsockMut;
  w->spectrumData = &c->spectrum[0][0];
}

// Once every thread has been joined: the screen, the fonts and the companions go, and the record
// no longer points at them, so that one process can run the controller again. The screen goes
// under the drawing lock, as a viewer of the panel (the simulated board's) reads it under it.
void ReleaseRun(Works* w, Companions* c) {
  {
    DrawGuard guard;
    fbRelease(w->fbScreen);
    w->fbScreen = nullptr;
  }
  TTFReleaseAll();
  w->setup = nullptr;
  w->rxParams = nullptr;
  w->serMutPtr = nullptr;
  w->wsockMutex = nullptr;
  w->spectrumData = nullptr;
  delete c;
}

// The files of the controller, in their order: device name, start-up command list, filter
// table, settings, limits, plot table; the error texts before any thread can raise an error.
// First the temporary files of writes that a power cut interrupted go.
void LoadConfiguration(Works* w) {
  RemoveInterruptedWrites();
  LoadNameVEXMOR(w);
  InitMicroCmd(w);
  for (int mode = 0; mode < 3; ++mode) ReadVentolaFile(w, mode);
  LoadTabFiltri(w);
  readSetup(w);
  LoadConfigOffsetFile(w);
  ReadConfigFile(w);
  VerifyTemperature(w);
  LoadPlotterFile(w);
  InitErrorTable(w);
}

void SetupOpus(Works* w) {
  int err = 0;
  w->opusEncoder = opus_encoder_create(w->sampleRate, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || w->opusEncoder == nullptr) {
    LogError("failed to create an encoder: %s", opus_strerror(err));
    w->opusEncoder = nullptr;
    w->opusBitrate = 0;
  } else {
    // Without an encoder there is nothing to set: the audio to the client stays raw PCM.
    err = opus_encoder_ctl(w->opusEncoder, OPUS_SET_BITRATE(w->opusBitrate.load()));
    if (err != OPUS_OK) LogError("failed to set bitrate: %s", opus_strerror(err));
    TuneOpusEncoder(w->opusEncoder);
  }
  w->opusDecoder = opus_decoder_create(48000, 2, &err);
  if (err != OPUS_OK || w->opusDecoder == nullptr) {
    LogError("failed to create decoder: %s", opus_strerror(err));
    w->opusDecoder = nullptr;
    w->AudioCompress = 0;
  }
}

void CloseOpus(Works* w) {
  if (w->opusEncoder != nullptr) opus_encoder_destroy(w->opusEncoder);
  if (w->opusDecoder != nullptr) opus_decoder_destroy(w->opusDecoder);
  w->opusEncoder = nullptr;
  w->opusDecoder = nullptr;
}

constexpr const char* kClosingMessage = "Error! Close Program! Restart hw.";


// The closing message starts at column 330 unless it would run past the right edge of the
// panel (and wrap onto the next row): in the large font it is wider than the 470 columns there,
// so it starts as far left as it must to end 10 columns before the edge.
int ClosingMessageX() {
  int width = getStringSpace(9, kClosingMessage);
  int x = static_cast<int>(kPanelWidth) - 10 - width;
  return x < 330 ? (x < 0 ? 0 : x) : 330;
}

// Loads a picture as the background and restores the draw frame to it; the caller holds the
// drawing lock.
// Loads a picture as the background and shows it at once.
void ShowPicture(Works* w, const char* name) {
  DrawGuard guard;
  LoadBackgroundPicture(w, name);
  fbRealize(w->fbScreen);
}

// The probes of the remote settings and of the transceiver's audio; remote operation is
// confirmed only when both answer.
bool RemoteProbesPass(Works* w) {
  int settings = Find_Remote_Settings(w);
  int audio = Get_AudioNEB(w);
  return settings == 0 && audio != 0;
}

void DecideLocalRemote(Works* w) {
  int version = w->TinyVersion;
  bool remoteBit = (w->TinyStatus.load() & 1) != 0;
  LogProgress("************ Search for Remote... satato:%x , ver:%i\n", w->TinyStatus.load(), version);
  if (w->LocalRemote == 1) {
    LogProgress("************ Start Remote:\n");
    ExitThreadRemote(w);
    BoardSleepMs(2000);
    if (version > 7 && !remoteBit) {
      LogProgress("************Force Remote 1\n");
      CmandoTinyconAttesaStato(w, 0x95);
    } else if (version <= 7) {
      LogProgress("************Force Remote 2\n");
      CmandoTinyconAttesaStato(w, 0x95);
    }
    if (RemoteProbesPass(w) && w->setup->ExtIoEnable == '1') {
      LogProgress("Remote GO!\n");
      w->RemoteError = 0;
    } else {
      w->RemoteError = 1;
    }
    StartThreadCommRemote(w);
    BoardSleepMs(2000);
  } else {
    LogProgress("************ Start Locale:\n");
    if (version > 7 && remoteBit) {
      LogProgress("************Force Local 1\n");
      CmandoTinyconAttesaStato(w, 0xA5);
    } else if (version <= 7) {
      LogProgress("************Force Local 2\n");
      CmandoTinyconAttesaStato(w, 0xA5);
    }
  }
}

// The closing picture: the start picture with the message. The other drawing threads see running
// at 0 and draw nothing over it.
void Shutdown(Works* w) {
  LogProgress("Close..\n");
  {
    DrawGuard guard;
    LoadBackgroundPicture(w, StartPictureName(w));
    putString(9, ClosingMessageX(), 400, kClosingMessage, 250, 250, 250, w->fbScreen);
    fbRealize(w->fbScreen);
  }
  BoardSleepMs(2000);
  LogInfo("Communicator operations end");
  StopAmpctlServer();
  JoinThreads(w);
  JoinLoadThread();
  CloseOpus(w);
  LogProgress("Closed!\n");
}

}  // namespace


void UseControlPort(int port, const char* address) { SetAmpctlListen(port, address); }

void UseRemotePort(int port) { SetRemoteListenPort(port); }

int RunController(Works* w) {
  Companions* companions = new Companions;  // lives for the whole run, like the record

  LogProgress("START Main -------------------------------------------------\n");
  LogProgress("VEXMOR version %s\n", kSwVersion);
  LogInfo("VEXMOR version %s", kSwVersion);

  // Without a usable display the controller draws into a memory frame: the protection never
  // depends on the screen.
  FrameBuffer* fb = fbInit();
  InstallSignalHandlers();
  StartStopWatch(w);

  strcpy(w->swVersion, kSwVersion);
  {
    DrawGuard guard;
    w->fbScreen = fb;
  }
  for (auto& slot : w->cmdQueue) slot = 0;
  w->cmdQueueIn = 0;
  w->cmdQueueOut = 0;
  w->microFlags = 0;
  w->startupDone = 0;
  AttachCompanions(w, companions);

  InitGlobalVar(w);
  InitCalibrationDefaults(w);
  InitFanCurveDefaults(w);
  InitAutoTuneDefaults(w);
  AttachTunerToLink();
  w->StepTune1 = 8;
  w->CntIP = 3;
  w->CntDNS = 3;
  w->CntNetMask = 3;
  w->CntGateway = 3;

  LoadConfiguration(w);

  divX = 16;
  divY = 10;
  xRangeStart = 0;
  xRangeEnd = 854;
  InitGrid(w);
  ReadLanParam();

  LoadAllBankTable(w, w->NumBanco);
  w->BandIdxAuto = -1;
  LogProgress("ModeWorkIdx %i \n", w->ModeWorkIdx.load());

  LoadFonts();

  StartThreadGPIO(w);

  BoardSleepMs(1000);
  CmandoTinyconAttesaStato(w, 0xC5);
  BoardSleepMs(100);
  StartThreadLinear(w);
  BoardSleepMs(1000);

  waitNEB = 10;
  w->LastKeyTime = BoardNowMs() / 1000;
  ShowPicture(w, StartPictureName(w));

  startInitThread = 1;
  StartThread(ThreadId::Load, w);
  BoardSleepMs((waitNEB + 1) * 1000);
  startInitThread = 0;
  w->startupDone = 1;

  StartThreadLANinfo(w);
  StartThreadAggFW(w);

  ShowPicture(w, "statusB");
  // The menus and the soft-key labels, formatted from the loaded bank, then the buttons over the
  // status page. No transceiver block has been read yet: the info lines it feeds are not open.
  InitMenuNova(w);
  {
    DrawGuard guard;
    TransceiverParams none{};
    LoadButtons(w, &none);
    fbRealize(w->fbScreen);
  }

  // Start from the transceiver's frequency when its parameter block holds one; a block without
  // a frequency (no frame yet) keeps the current one, as in the supervisor loop.
  TransceiverParams params{};
  if (getParameters(&params, w) && params.freq > 0) w->freqHz = params.freq;

  SetupOpus(w);

  StartThreadKeyb(w);
  StartThreadSoket(w);
  StartAmpctlServer(w);
  StartThreadNEB(w);

  DecideLocalRemote(w);

  StartThreadCATserial(w);
  StartThreadTimer(w);

  w->startupComplete = 1;
  while (w->running.load() != 0) BoardSleepMs(1000);

  Shutdown(w);
  ReleaseRun(w, companions);
  EndStopWatch();
  return 0;
}
