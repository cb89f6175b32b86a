// A worker thread's stack: where it lies, and giving back the pages under the running frame
// that earlier, deeper calls filled. A connection that idles in a relay needs only the few pages
// of its relay's frames; the rest (admission, a handler's look-ups) would stay resident for its
// whole life.
#pragma once

// Records the calling thread's stack bounds; the pool calls it as each worker starts.
void NoteWorkerStack();

// Gives back the resident pages of the calling thread's stack below the caller's frame (with a
// page of headroom for the calls that follow); they come back as zero pages when touched again.
// Does nothing on a thread that did not note its stack.
void ReleaseIdleStack();
