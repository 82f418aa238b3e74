#pragma once

#include <istream>
#include <streambuf>
#include <string>

// An input stream over bytes that cannot tell its length or seek, like a network reply.
class UnseekableStream : public std::istream {
public:
    explicit UnseekableStream(std::string bytes) : std::istream(nullptr), buffer(std::move(bytes)) { rdbuf(&buffer); }

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(std::string bytes) : data(std::move(bytes)) {
            char* begin = &data[0];
            setg(begin, begin, begin + data.size());
        }

    private:
        std::string data;
    };
    Buffer buffer;
};
