/*
 * Wraps a source streambuf, refills a one-megabyte chunk on each underflow and reports readBytes /
 * expectedBytes to the job.
 */
#include "omvilib/base/progressstreambuf.h"

#include "omvilib/base/jobprogress.h"

ProgressStreamBuf::ProgressStreamBuf(std::streambuf& source, int64_t expectedBytes, JobProgress& progress)
    : source(source), expectedBytes(expectedBytes), progress(progress), chunk(new char[chunkBytes]) {}

ProgressStreamBuf::int_type ProgressStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Checked only once the chunk is used up, so cancellation ends the stream at the next refill.
    if (progress.cancelled()) return traits_type::eof();
    const std::streamsize n = source.sgetn(chunk.get(), chunkBytes);
    if (n <= 0) return traits_type::eof();
    readBytes += n;
    // An expected size of 0 or less reports nothing.
    if (expectedBytes > 0) progress.report(static_cast<double>(readBytes) / static_cast<double>(expectedBytes));
    setg(chunk.get(), chunk.get(), chunk.get() + n);
    return traits_type::to_int_type(*gptr());
}
