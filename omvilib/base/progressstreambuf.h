#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>

class JobProgress;

// Reads another buffer's bytes in chunks and reports the share of an expected size read to a job's progress. When
// the job is cancelled it ends as a short file does, so that a decoder stops at its next read.
class ProgressStreamBuf : public std::streambuf {
public:
    static constexpr size_t chunkBytes = 1 << 20;

    ProgressStreamBuf(std::streambuf& source, int64_t expectedBytes, JobProgress& progress);

protected:
    int_type underflow() override;

private:
    std::streambuf& source;
    int64_t expectedBytes;
    int64_t readBytes = 0;
    JobProgress& progress;
    std::unique_ptr<char[]> chunk;
};
