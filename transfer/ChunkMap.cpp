/*
 * Cuts a byte stream into content-defined chunks, and writes and reads the map of them.
 * Chunker::scan keeps its rolling hash and the current chunk's length between calls, so a stream
 * fed in pieces of any size is cut at the same places. ChunkList feeds scan, hashes each chunk's
 * bytes with SHA-256 and records each chunk's offset, length and truncated hash until finish.
 * writeMap stores such a list, and readMap accepts a map only when it fits this build's three
 * lengths and the file's length exactly.
 */
#include "transfer/ChunkMap.h"

#include <algorithm>
#include <cstring>

namespace chunks {

namespace {

// The gear table: one fixed pseudo-random word per byte value (splitmix64
// from a fixed seed), the same in every tool and launcher that reads maps.
constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x48414c4c43444331u;
    for (auto& word : table) {
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        word = z ^ (z >> 31);
    }
    return table;
}
// Built at compile time. Every boundary depends on this table, but a map records only the three
// lengths, so readMap would still accept a map made with another table even though its chunks are
// cut elsewhere.
constexpr std::array<std::uint64_t, 256> GEAR = makeGear();

// The top bits of the hash depend on the last 64 bytes only. Up to the
// average length a chunk ends where 17 of them are clear (rarely), past it
// where 13 are (often).
constexpr std::uint64_t MASK_SHORT = ~std::uint64_t{0} << (64 - 17);
constexpr std::uint64_t MASK_LONG = ~std::uint64_t{0} << (64 - 13);

constexpr char MAGIC[8] = {'H', 'A', 'L', 'L', 'C', 'D', 'C', '1'};
constexpr std::size_t HEADER_SIZE = 8 + 3 * 4 + 8 + 4;
constexpr std::size_t ENTRY_SIZE = 4 + 16;

void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Reads `bytes` bytes at `at` as a little-endian number, starting from the last byte: 01 02 00 00
// gives 0x0201. The caller must check that the bytes are there.
std::uint64_t get(const std::string& in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

ChunkHash chunkHash(const Sha256::Digest& digest) {
    ChunkHash hash{};
    std::memcpy(hash.data(), digest.data(), hash.size());
    return hash;
}

std::size_t Chunker::scan(const unsigned char* data, std::size_t size, bool& ended) {
    ended = false;
    std::size_t i = 0;
    // No chunk ends before the smallest length: those bytes are not hashed.
    if (length < MIN_LENGTH) {
        // Example: a fresh chunker fed 10000 bytes skips 8192 and starts hashing at byte 8192 with
        // the hash at 0. Fed 5000 bytes, it skips them all and returns 5000 with no end.
        const std::size_t skip = std::min<std::size_t>(size, MIN_LENGTH - length);
        i = skip;
        length += static_cast<std::uint32_t>(skip);
        hash = 0;
    }
    // Two tight loops, one per mask, each up to the length where the next
    // rule starts (or the end of the bytes at hand).
    const auto run = [&](std::uint32_t upTo, std::uint64_t mask) {
        if (length >= upTo || i >= size) return false;
        const std::size_t end = std::min<std::size_t>(size, i + (upTo - length));
        std::uint64_t h = hash;
        const std::size_t from = i;
        while (i < end) {
            h = (h << 1) + GEAR[data[i++]];
            if ((h & mask) == 0) {
                length += static_cast<std::uint32_t>(i - from);
                hash = h;
                return true;
            }
        }
        length += static_cast<std::uint32_t>(i - from);
        hash = h;
        return false;
    };
    // The second run starts only when the first reached the average length without a cut. If the
    // bytes ran out, both runs return false. Reaching MAX_LENGTH without a cut forces an end, so
    // no call starts with length at MAX_LENGTH or above.
    if (run(AVERAGE_LENGTH, MASK_SHORT) || run(MAX_LENGTH, MASK_LONG) || length >= MAX_LENGTH) {
        ended = true;
        hash = 0;
        length = 0;
        return i;
    }
    return size;
}

void ChunkList::add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        bool ended = false;
        // For a non-empty piece, scan always takes at least one byte, so this loop ends.
        const std::size_t taken = chunker.scan(bytes, size, ended);
        hash.add(bytes, taken);
        length += static_cast<std::uint32_t>(taken);
        bytes += taken;
        size -= taken;
        if (ended) endChunk();
    }
}

void ChunkList::endChunk() {
    Chunk chunk;
    chunk.offset = offset;
    chunk.length = length;
    chunk.hash = chunkHash(hash.finish());
    done.push_back(chunk);
    offset += length;
    length = 0;
}

std::vector<Chunk> ChunkList::finish() {
    // A tail with no cut still becomes the last chunk, and an empty stream gives no chunks.
    if (length > 0) endChunk();
    chunker = Chunker();
    offset = 0;
    return std::move(done);
}

std::string writeMap(std::uint64_t fileLength, const std::vector<Chunk>& list) {
    std::string out(MAGIC, sizeof MAGIC);
    put32(out, MIN_LENGTH);
    put32(out, AVERAGE_LENGTH);
    put32(out, MAX_LENGTH);
    put64(out, fileLength);
    put32(out, static_cast<std::uint32_t>(list.size()));
    for (const Chunk& chunk : list) {
        put32(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
    }
    return out;
}

std::optional<std::vector<Chunk>> readMap(const std::string& bytes, std::uint64_t fileLength) {
    if (bytes.size() < HEADER_SIZE || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0)
        return std::nullopt;
    if (get(bytes, 8, 4) != MIN_LENGTH || get(bytes, 12, 4) != AVERAGE_LENGTH ||
        get(bytes, 16, 4) != MAX_LENGTH || get(bytes, 20, 8) != fileLength)
        return std::nullopt;
    const std::uint64_t count = get(bytes, 28, 4);
    if ((bytes.size() - HEADER_SIZE) % ENTRY_SIZE != 0 ||
        (bytes.size() - HEADER_SIZE) / ENTRY_SIZE != count)
        return std::nullopt;
    std::vector<Chunk> list;
    // The count has already been checked against the byte count, so a false count cannot reserve
    // more entries than the bytes hold.
    list.reserve(static_cast<std::size_t>(count));
    std::uint64_t offset = 0;
    for (std::size_t at = HEADER_SIZE; at < bytes.size(); at += ENTRY_SIZE) {
        Chunk chunk;
        chunk.offset = offset;
        chunk.length = static_cast<std::uint32_t>(get(bytes, at, 4));
        if (chunk.length == 0 || chunk.length > MAX_LENGTH) return std::nullopt;
        std::memcpy(chunk.hash.data(), bytes.data() + at + 4, chunk.hash.size());
        offset += chunk.length;
        // Checked at each chunk, so the running sum never grows past fileLength.
        if (offset > fileLength) return std::nullopt;
        list.push_back(chunk);
    }
    // The lengths must add up exactly: a map for 100000 bytes whose chunks total 99999 is refused.
    if (offset != fileLength) return std::nullopt;
    return list;
}

}  // namespace chunks
