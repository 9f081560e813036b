// libvokrin-seqstandin.so: an ALSA sequencer of no devices, preloaded (LD_PRELOAD) into Qtractor
// where the machine has no /dev/snd/seq (build machines, containers). Qtractor starts its engine
// only once it has opened the sequencer; without a device, libasound's snd_seq_open fails and the
// session never runs. This library answers the snd_seq_* calls that take a sequencer handle:
// opening gives a handle of its own, ports and the queue are numbers, there is no other client
// and no port to connect to, output goes nowhere and no event ever arrives (the one poll
// descriptor is the read end of a pipe nobody writes). The calls that only fill or read the
// caller's own structures (the *_sizeof, *_get_* and *_set_* of the info records) and the MIDI
// event coder stay libasound's.
//
// It declares the few types it needs itself (no ALSA headers): every handle and record is
// opaque here.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#define SEQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct SequencerStandIn {
  int pipeFds[2] = {-1, -1};
  int nextPort = 0;
};
SequencerStandIn sequencer;

}  // namespace

struct snd_seq_t;

SEQ_EXPORT int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
  if (handle == nullptr) return -EINVAL;
  if (sequencer.pipeFds[0] < 0 && pipe(sequencer.pipeFds) != 0) return -errno;
  *handle = reinterpret_cast<snd_seq_t*>(&sequencer);
  return 0;
}
SEQ_EXPORT int snd_seq_close(snd_seq_t*) { return 0; }
SEQ_EXPORT int snd_seq_client_id(snd_seq_t*) { return 128; }  // the first number of a user client
SEQ_EXPORT int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }

SEQ_EXPORT int snd_seq_create_simple_port(snd_seq_t*, const char*, unsigned, unsigned) { return sequencer.nextPort++; }
SEQ_EXPORT int snd_seq_delete_simple_port(snd_seq_t*, int) { return 0; }
SEQ_EXPORT int snd_seq_get_port_info(snd_seq_t*, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_set_port_info(snd_seq_t*, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_subscribe_port(snd_seq_t*, void*) { return 0; }
SEQ_EXPORT int snd_seq_unsubscribe_port(snd_seq_t*, void*) { return 0; }

// No other client, port or subscriber.
SEQ_EXPORT int snd_seq_get_any_client_info(snd_seq_t*, int, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_get_any_port_info(snd_seq_t*, int, int, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_query_next_client(snd_seq_t*, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_query_next_port(snd_seq_t*, void*) { return -ENOENT; }
SEQ_EXPORT int snd_seq_query_port_subscribers(snd_seq_t*, void*) { return -ENOENT; }

// One queue, whose status and tempo records stay as the caller cleared them.
SEQ_EXPORT int snd_seq_alloc_queue(snd_seq_t*) { return 0; }
SEQ_EXPORT int snd_seq_free_queue(snd_seq_t*, int) { return 0; }
SEQ_EXPORT int snd_seq_control_queue(snd_seq_t*, int, int, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_get_queue_status(snd_seq_t*, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_get_queue_tempo(snd_seq_t*, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_set_queue_tempo(snd_seq_t*, int, void*) { return 0; }
SEQ_EXPORT int snd_seq_set_queue_timer(snd_seq_t*, int, void*) { return 0; }

// Output goes nowhere; input never comes.
SEQ_EXPORT int snd_seq_event_output(snd_seq_t*, void*) { return 0; }
SEQ_EXPORT int snd_seq_event_output_direct(snd_seq_t*, void*) { return 0; }
SEQ_EXPORT int snd_seq_drain_output(snd_seq_t*) { return 0; }
SEQ_EXPORT int snd_seq_drop_output(snd_seq_t*) { return 0; }
SEQ_EXPORT int snd_seq_drop_input(snd_seq_t*) { return 0; }
SEQ_EXPORT int snd_seq_remove_events(snd_seq_t*, void*) { return 0; }
SEQ_EXPORT int snd_seq_event_input_pending(snd_seq_t*, int) { return 0; }
SEQ_EXPORT int snd_seq_event_input(snd_seq_t*, void** event) {
  if (event != nullptr) *event = nullptr;
  return -EAGAIN;
}
SEQ_EXPORT int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }
SEQ_EXPORT int snd_seq_poll_descriptors(snd_seq_t*, struct pollfd* fds, unsigned int space, short events) {
  if (fds == nullptr || space < 1) return 0;
  fds[0].fd = sequencer.pipeFds[0];
  fds[0].events = short(events & POLLIN);
  fds[0].revents = 0;
  return 1;
}
