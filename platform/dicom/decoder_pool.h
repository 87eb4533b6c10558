// The decoder processes of the program, kept across reads and loads.
//
// One process started from the program (korvel_decoder) only forks
// decoders: it has GDCM's dictionaries built once, so a new decoder costs a
// fork instead of a start-up, and the decoders share those pages with it.
// Each decoder serves one Reader at a time over its own channel; a Reader
// takes one from the pool on its first read and gives it back when it is
// destroyed, so the decoders outlive the worker threads of a load. Decoders
// that stay idle longer than the idle time are ended, and so is the forking
// process once no decoder is left; both come back on demand.
//
// Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace dicom {

// The viewer's end of one decoder process.
struct Decoder {
  pid_t pid = -1;        // also its process group (helper programs GDCM starts)
  int fd = -1;           // the channel of requests and replies
  std::string temp_dir;  // its TMPDIR, removed when it is reaped
  std::chrono::steady_clock::time_point idle_since;
  bool valid() const { return pid > 0 && fd >= 0; }
};

// Starts the forking process and `count` decoders in the background (0 = one
// per core, as many as a load uses), so that the first load finds them
// ready. Returns at once.
void start_decoders_ahead(unsigned count = 0);
// Waits until what start_decoders_ahead asked for is running (or failed).
void wait_for_decoders_started();

// An idle decoder, or a new one. Throws ReadError when none can be started.
Decoder take_decoder();
// Hands back a decoder that is ready for its next request.
void give_back_decoder(Decoder d);
// Whether a decoder between two requests is still there and silent.
bool decoder_is_idle(const Decoder& d);
// Ends a decoder that broke off a reply or must stop (force: killed at
// once, else given a moment to finish dying), and says how it ended, e.g.
// "it was ended by signal 6 (Aborted)".
std::string reap_decoder(Decoder& d, bool force);

// How long a decoder may stay idle before it is ended (five minutes unless
// set: the decoders the program starts with its window must still be there
// for a drop that comes a while later).
void set_decoder_idle_time(std::chrono::milliseconds idle);
// Ends every idle decoder and the forking process now (they come back on
// demand).
void end_idle_decoders();
// How many decoder processes are running, idle or serving a Reader.
size_t running_decoders();

}  // namespace dicom
