#pragma once
// A seam of the static file server for its tests; the application has no use for it.

namespace varn {

// While on, files below the root are opened on this thread by the walk that stands in for
// openat2 where the kernel lacks it (ENOSYS, or EPERM under a seccomp filter), as if the system
// call were missing.
void forceOpenWalk(bool on);

}  // namespace varn
