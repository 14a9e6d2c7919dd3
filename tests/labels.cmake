# The labels of the test suite, so that a change's first check can run the fast part alone:
#   unit     no program started, every test under half a second: `ctest -L unit` runs in seconds;
#   sim      the tests that start programs (vexmor, vexmor-sim, Hamlib's tools, Python peers) or
#            run the simulated devices and the controller's threads for longer;
#   slow     the tests of that kind that take ten seconds or more (they carry this label alone, so
#            that `ctest -LE slow` leaves them out);
#   browser  the client and the virtual panel in headless Chromium.
# A suite not named here is a sim suite. CI runs every label.

# Suites whose every test is a unit test.
set(VEXMOR_UNIT_SUITES
  AmpCommands AmpFraming AmpLinkFault
  AmpLinkScripted AmpMicroAntennas AmpMicroEeprom
  AmpMicroFaults AmpMicroLine AmpMicroLink
  AmpPhysics AmpPhysicsBoardRoot AmpPhysicsMicro
  AmpReplies AmpTelemetry AmpTelemetryFiles
  AmpThermalAlarm AmpThermalFan AmpThermalLog
  AmpThresholds AmpctlAnswer AudioCapture
  AudioPlayback AutoTune AutoTuneRules
  BandPlan Banks Board BoardClock
   ButtonScanner CatAnswers
  CatLinkExit CatSerialBcd CatSerialDecode
  CwStale CwTiming DamagedAntennaTable
  DamagedCalibration DamagedFanCurve DamagedFilterTable
  DamagedPlotTable DamagedSetup DamagedTuneMemory
  ErrorRegistry ExtIoBoard ExtIoFrames
  ExtIoLinkFault ExtIoPieces FbCopies
  FbDrawingLock FbGeometry FbHorizontalLine
  FbLine FbPixelEncoding FbRect
  FbVect FilterChoice FilterFile
  FrameFailures FrameStream Frames
  FrequencyChange GlyphCacheTest GpioModel
  GpioModelLevels InfoFile InterfaceSelection
  KeyDispatch MailboxTest MenuModel
  MessageText Messages Meters
  NebFrames NebSim OwnFiles
  PictureTest PlaybackRing PlaybackSettings
  PlotFile RemoteCommands RemoteDetails RemoteHttp
  RemoteProbes RemoteSendDialect RemoteStatusText
  RemoteStop SettingsWriters SharedText
  SimBus SimConsole SimUsbListing
  SpectrumFft SpectrumGrid SpectrumPoint
  SpectrumTest StartupLocalRemote StaticContentType
  StaticFileName TcpListener TextLoad
  TextTest TinyLinkOnModel TinyReplySlots
  TuneManual TuneMemoryFiles TuneMemoryRecall
  TuneMemorySearch TuneMemorySlots TuneMemoryStore TunerModel
  TuneValueLock TuneWord TuneWordCommands
  TunerPhysics UpdateMarkers Utf8
  WorkScreenTest WorkScreenText)

# Tests (full names as GoogleTest gives them: a parameterised one with its prefix and its index,
# or a * for every index) that take ten seconds or more.
set(VEXMOR_SLOW_TESTS
  AmpctlOnSimulatedBoard.AnswersInTheShapesOfHamlibsOwnDaemon
  AudioOnSimulatedBoard.ReceiverAudioReachesTheClientAndTheClientsAudioIsPlayed
  FivePerCent/AudioDrift.TheDelayStaysInsideTheCorrectionBand/*
  RemoteCatOnTheSimulatedBoard.AKeyDownQueuedWhenTheClientLeavesNeverKeys
  RemoteCatOnTheSimulatedBoard.CatTextsPassUnchangedAndEachAnswerIsOneFrame
  RemoteCatOnTheSimulatedBoard.KeyingEventsKeyTheTransceiverInOrder
  SimPowerMicro.StartUpCommandsAndSupplyReadingsOnVexmorSim
  SystemOnTheSimulatedBoard.HungProbesAreStoppedAndTheControllerGoesOn)
