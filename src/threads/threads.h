// The controller's thread set: how each thread is scheduled, the function installed for it, the starters and the joins.
#pragma once

#include <atomic>
#include <pthread.h>

struct Works;

enum class ThreadId {
  GPIO, Linear, Load, LANInfo, AggFW, Keyb, Wsocket, Serial, Scrivi, Leggi, Cat, NEBRead, CW,
  CatSerial, Timer, Count
};

// Every thread function receives the works record as its only argument.
using ThreadFunction = void* (*)(void*);

// A thread handle kept for the join at shutdown.
struct ThreadHandle {
  pthread_t id{};
  std::atomic<bool> started{false};
};

// thrCW keeps the remote CW keying thread too, so that shutdown waits for it like the others.
extern ThreadHandle thrGPIO, thrTime, thrLin, thrSer, thrCat, thrCatSer, thrWsock, thrScrivi,
    thrLeggi, thrKey, thrFFT, thAggFw, thInit, thDebug, thrCW;

// The function a thread runs; nullptr until one is installed (the program installs the
// subsystems' thread functions at start, InstallThreadFunctions; tests install small stand-ins
// to watch the decisions).
ThreadFunction ThreadFunctionOf(ThreadId id);
void SetThreadFunction(ThreadId id, ThreadFunction fn);

// Starts a thread as the table says, whatever its setting; false when it has no function or
// could not be created (start-up goes on either way).
bool StartThread(ThreadId id, Works* works);

// The starters: each starts its thread when its setting allows it.
void StartThreadGPIO(Works* works);
void StartThreadLinear(Works* works);
void StartThreadSoket(Works* works);
void StartThreadNEB(Works* works);
void StartThreadAudioRead(Works* works);
void StartThreadAudioWrite(Works* works);
void StartThreadCAT(Works* works);
void StartThreadCATserial(Works* works);
// The USB sample reader: started when EnableFFT is '1' and no reader runs (works->nebReadRunning);
// an earlier one that ended is joined first. Safe to call from any thread.
void StartNebReadFFT(Works* works);
void StartThreadCW(Works* works);
void StartThreadLANinfo(Works* works);
void StartThreadKeyb(Works* works);
void StartThreadTimer(Works* works);
void StartThreadAggFW(Works* works);

// Switches on, and starts, each remote-operation thread whose switch is off: audio playback,
// audio capture, USB CAT link, USB sample stream, in this order; the USB sample reader is also
// started when its switch is on but it has ended. With announceAudio the two audio starts are
// announced on standard error.
void StartSwitchedOffRemoteThreads(Works* works, bool announceAudio);

// Joins the started threads in shutdown order, with the log line of each.
void JoinThreads(Works* works);

// Joins the splash thread once it has seen the end of the countdown.
void JoinLoadThread();
