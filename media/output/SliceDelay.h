#pragma once
// A publishing output's delay held in FLV slice files under temp/<output
// id>/: the slice writer turns the output's queue into slice files, the
// slice player sends each one on the publish connection once its delay has
// passed. Made by the output's PublishMode for a file delay only.
#include <pthread.h>

#include <cstdint>
#include <list>
#include <string>

#include "media/output/OutputThread.h"

class File64;
class Tag;
class StreamOutput;
class PublishMode;

class SliceDelay {
 public:
  SliceDelay(StreamOutput& output, PublishMode& publish, int sliceSeconds);
  // Removes the slice folder; the threads are joined by then.
  ~SliceDelay();
  SliceDelay(const SliceDelay&) = delete;
  SliceDelay& operator=(const SliceDelay&) = delete;

  // Starts the slice writer, then the slice player.
  bool Start();
  void JoinPlayer();
  void JoinWriter();
  // The paths of the finished slices still to play, oldest first.
  std::list<std::string> Paths();
  // Removes the slice folders (temp/<id>) that no running output uses: at
  // start-up, before any task runs, that is all of them. Other entries of
  // temp/ stay.
  static void RemoveIdleSliceFolders();

 private:
  // A finished slice file and when its stream arrived: origin is the push
  // time (monotonic ms) of the slice's tag timestamp 0, as its first media
  // packet gives it (or the rest of its packets, when the first came late
  // in a burst after the input opened). A tag of timestamp t plays at
  // origin + t + the delay.
  struct Slice {
    std::string path;
    int64_t origin = 0;
  };
  struct SliceTimeline;

  // Thread entries: the static start routine calls the member function.
  static void* SegmentPlayEntry(void* self);
  static void* SegmentEntry(void* self);

  // The slice writer.
  void SegmentThread();
  // A new slice file in folder, begun with the FLV file header and the
  // stored sequence headers at time 0. created: the file was made (it is
  // closed by the caller); false when anything failed.
  bool OpenSliceFile(const std::string& folder, File64& file, std::string* path, bool* created);
  // Writes the queue's packets as one slice (until it spans a slice
  // length, the queue is empty or the stream ends) on the timeline; after
  // a failed write (ok false) the packets are dropped. skipToKey: the
  // writer's wait for a video key frame after a drop.
  void WriteSlicePackets(File64& file, bool* ok, bool* skipToKey, SliceTimeline& timeline);
  // The slice player.
  void SegmentPlayThread();
  void PlaySegment(const Slice& slice);
  static bool WriteTag(File64& file, const Tag& tag);

  StreamOutput& out;
  PublishMode& publish;
  const int sliceSeconds;

  OutputThread writer, player;
  // The slice folder (temp/<id>), set by the slice writer and removed with
  // the delay.
  std::string sliceFolder;
  pthread_mutex_t sliceListLock;  // guards sliceList
  std::list<Slice> sliceList;
  int64_t playOffset = -1;  // slice player only
};
