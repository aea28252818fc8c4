#pragma once

#include <QtGlobal>

namespace morvi {

// Memory that a large answer needed only while it was read (reply buffers, a parsed document of
// many small blocks) goes back to the system afterwards, instead of staying with the process.
namespace TransientMemory {

// Answers from this size up are large.
inline constexpr qsizetype kLargeBytes = 1024 * 1024;

// Hands freed heap memory back to the system now. A no-op where the allocator cannot.
void releaseNow();
// After a large answer: a release shortly after, once the readers of the answer are done with it,
// and one later; large answers that come one after another share those after the last. Smaller
// answers do nothing.
void releaseAfter(qsizetype answerBytes);

} // namespace TransientMemory

} // namespace morvi
