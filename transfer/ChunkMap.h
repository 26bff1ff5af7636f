// Content-defined chunks of a large file, and the map of them a release
// publishes beside the file, so that a launcher holding an older version can
// tell which parts it already has and fetch only the others.
//
// A chunk ends where a gear rolling hash over the last 64 bytes has its top
// bits clear, so boundaries follow the content: bytes inserted or removed
// move only the chunks around them, and every other chunk keeps its bytes
// and its hash. Chunks are 8 KiB to 128 KiB, about 32 KiB on average (the
// hash is held to more zero bits below the average length and fewer above
// it, which keeps lengths close to the average).
//
// The map is a binary file, all numbers little-endian:
//   8 bytes  "HALLCDC1"
//   3 x u32  the smallest, average and largest chunk length it was made with
//   u64      the file's length
//   u32      the number of chunks, n
//   n x      { u32 length; 16 bytes: the first half of the chunk's SHA-256 }
// Chunks follow each other from offset 0; their lengths add up to the
// file's length. Half a SHA-256 identifies a chunk well enough: the whole
// file is checked against its own SHA-256 anyway.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/Sha256.h"

namespace chunks {

constexpr std::uint32_t MIN_LENGTH = 8 * 1024;
constexpr std::uint32_t AVERAGE_LENGTH = 32 * 1024;
constexpr std::uint32_t MAX_LENGTH = 128 * 1024;
// Files shorter than this are fetched whole: a map would save too little.
constexpr std::uint64_t MAPPED_FILE_LENGTH = 4 * 1024 * 1024;
// Maps are files of the release in this folder, each named by the 64
// hexadecimal digits of its own SHA-256 (what the list names it by), so a
// cache may keep one for ever and two releases never write one name with
// different bytes. The list never lists them as files.
constexpr const char* MAP_FOLDER = "update.maps";

using ChunkHash = std::array<unsigned char, 16>;

// A chunk's hash: the first half of its SHA-256.
ChunkHash chunkHash(const Sha256::Digest& digest);

struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ChunkHash hash{};
};

// Finds chunk ends in a stream of bytes fed piece by piece.
class Chunker {
public:
    // Reads on from `data` (`size` bytes) until the current chunk ends.
    // Returns how many of those bytes belong to the current chunk; `ended`
    // tells whether it ends after them (the next byte starts a new chunk).
    std::size_t scan(const unsigned char* data, std::size_t size, bool& ended);

private:
    std::uint64_t hash = 0;
    std::uint32_t length = 0;  // of the current chunk so far
};

// Cuts a stream into chunks and hashes each one: feed it the file's bytes in
// order, then call finish.
class ChunkList {
public:
    void add(const void* data, std::size_t size);
    // Ends the last chunk; returns every chunk of the stream.
    std::vector<Chunk> finish();

private:
    void endChunk();

    Chunker chunker;
    Sha256 hash;
    std::uint64_t offset = 0;  // of the current chunk
    std::uint32_t length = 0;  // of the current chunk so far
    std::vector<Chunk> done;
};

// The map's bytes for a file of `fileLength` bytes cut into `list`.
std::string writeMap(std::uint64_t fileLength, const std::vector<Chunk>& list);

// The chunks of a map made with this launcher's chunk lengths for a file of
// `fileLength` bytes; nothing when the bytes are not such a map (another
// format or other chunk lengths, a length that does not add up, a chunk
// outside 1..MAX_LENGTH, bytes missing or left over).
std::optional<std::vector<Chunk>> readMap(const std::string& bytes, std::uint64_t fileLength);

}  // namespace chunks
