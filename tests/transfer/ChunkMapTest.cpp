// Chunks that follow the content, so an edit changes only the chunks around
// it, and maps that are read back exactly or not at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "transfer/ChunkMap.h"

namespace {

using chunks::Chunk;

std::string randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Feeds `bytes` to a ChunkList in consecutive pieces of `piece` bytes, with the last piece shorter
// (10 bytes in pieces of 4 are added as 4, 4 and 2), and returns the chunks `finish` gives back.
// `piece` must be above zero, because the loop advances by it.
std::vector<Chunk> cut(const std::string& bytes, std::size_t piece) {
    chunks::ChunkList list;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        list.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return list.finish();
}

// Bytes of `after` in chunks that `before` does not have: what a launcher
// holding `before` fetches.
std::uint64_t missingBytes(const std::vector<Chunk>& before, const std::vector<Chunk>& after) {
    // Only whether a hash occurs in `before` is used, so a hash that repeats there counts the same
    // as one seen once.
    std::map<chunks::ChunkHash, int> known;
    for (const Chunk& chunk : before) ++known[chunk.hash];
    std::uint64_t missing = 0;
    // Every occurrence in `after` is checked on its own, so a new chunk that appears twice is
    // fetched and counted twice.
    for (const Chunk& chunk : after)
        if (!known.count(chunk.hash)) missing += chunk.length;
    return missing;
}

// Cutting in one call is the reference. Feeding 1 byte at a time, 4096 bytes, or an odd 65537
// bytes must give the same offsets and hashes. The 123 extra bytes leave every feed a partial last
// piece.
TEST(Chunker, CutsTheSameWhateverPiecesTheBytesArriveIn) {
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 123, 1);
    const std::vector<Chunk> whole = cut(bytes, bytes.size());
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, std::size_t{65537}}) {
        const std::vector<Chunk> pieces = cut(bytes, piece);
        ASSERT_EQ(pieces.size(), whole.size()) << piece;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(pieces[i].offset, whole[i].offset) << piece << " chunk " << i;
            EXPECT_EQ(pieces[i].hash, whole[i].hash) << piece << " chunk " << i;
        }
    }
}

TEST(Chunker, ChunksCoverTheFileWithinTheirLengths) {
    const std::string bytes = randomBytes(8 * 1024 * 1024, 2);
    const std::vector<Chunk> list = cut(bytes, 1 << 20);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].offset, offset);
        EXPECT_LE(list[i].length, chunks::MAX_LENGTH);
        // Only the final chunk may fall below MIN_LENGTH, because the file ends before any
        // boundary is found.
        if (i + 1 < list.size()) {
            EXPECT_GE(list[i].length, chunks::MIN_LENGTH);
        }
        offset += list[i].length;
    }
    // Offsets that follow one another and a total equal to the file size show that the chunks have
    // no gaps and no overlaps.
    EXPECT_EQ(offset, bytes.size());
    // A loose band around the target size: 8 MiB in 256 chunks averages 32 KiB, which passes.
    const double average = static_cast<double>(bytes.size()) / static_cast<double>(list.size());
    EXPECT_GT(average, 24.0 * 1024);
    EXPECT_LT(average, 48.0 * 1024);
    // Runs of one byte value have no boundaries of their own: the longest
    // length cuts them.
    const std::vector<Chunk> zeros = cut(std::string(1024 * 1024, '\0'), 1 << 20);
    // Zeros give the content hash no cut points, so the count comes only from MAX_LENGTH cuts.
    ASSERT_EQ(zeros.size(), 8u);
    EXPECT_EQ(zeros[0].length, chunks::MAX_LENGTH);
}

// Fixed-size blocks would shift every block after an insertion; content
// chunks change only around the edit.
TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
    const std::string original = randomBytes(6 * 1024 * 1024, 3);
    const std::vector<Chunk> before = cut(original, 1 << 20);
    const std::string inserted = randomBytes(1000, 4);
    enum Edit { INSERT, OVERWRITE, REMOVE };
    struct Case {
        const char* name;
        std::size_t at;
        Edit edit;
    };
    // Insertion at `original.size()` appends. An overwrite keeps the size, and a removal takes out
    // as many bytes as an insertion adds.
    const Case cases[] = {
        {"insertion at the start", 0, INSERT},
        {"insertion in the middle", original.size() / 2, INSERT},
        {"insertion at the end", original.size(), INSERT},
        {"overwrite in the middle", original.size() / 3, OVERWRITE},
        {"removal in the middle", original.size() / 4, REMOVE},
    };
    for (const Case& c : cases) {
        std::string edited = original;
        if (c.edit == INSERT) edited.insert(c.at, inserted);
        if (c.edit == OVERWRITE) edited.replace(c.at, inserted.size(), inserted);
        if (c.edit == REMOVE) edited.erase(c.at, inserted.size());
        const std::vector<Chunk> after = cut(edited, 1 << 20);
        // The chunk holding the edit and the next one (its start moved) at
        // most, and never every chunk after the edit.
        EXPECT_LE(missingBytes(before, after), 2u * chunks::MAX_LENGTH + inserted.size()) << c.name;
        // Above zero shows the edit was seen, even for a removal, where no new bytes enter the
        // file.
        EXPECT_GT(missingBytes(before, after), 0u) << c.name;
    }
}

TEST(ChunkMap, ReadsBackWhatWasWritten) {
    const std::string bytes = randomBytes(5 * 1024 * 1024 + 7, 5);
    // The bytes are cut in 64 KiB pieces. The chunk boundaries do not depend on that size, as the
    // first test shows.
    const std::vector<Chunk> list = cut(bytes, 1 << 16);
    const std::string map = chunks::writeMap(bytes.size(), list);
    // 20 bytes for a chunk of about 32 KiB: well under 0.1 % of the file.
    EXPECT_LT(map.size(), bytes.size() / 1000);
    // `readMap` is given the file length as well, so a map is accepted only against the file it
    // describes. Its result tests false on refusal.
    const auto read = chunks::readMap(map, bytes.size());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ((*read)[i].offset, list[i].offset);
        EXPECT_EQ((*read)[i].length, list[i].length);
        EXPECT_EQ((*read)[i].hash, list[i].hash);
    }
}

TEST(ChunkMap, RefusesAnythingButAWholeMapOfTheFile) {
    const std::string bytes = randomBytes(1024 * 1024, 6);
    const std::vector<Chunk> list = cut(bytes, 1 << 16);
    const std::string map = chunks::writeMap(bytes.size(), list);
    // Copies the map with one byte at `at` replaced, so each case built with it differs from a
    // valid map by a single byte.
    const auto changed = [&](std::size_t at, char value) {
        std::string copy = map;
        copy[at] = value;
        return copy;
    };
    // `writeMap` still writes these lists, which lets the test check that `readMap`, not the
    // writer, rejects a zero or oversized length.
    std::vector<Chunk> zeroLength = list;
    zeroLength.back().length = 0;
    std::vector<Chunk> tooLong = list;
    tooLong.front().length = chunks::MAX_LENGTH + 1;
    struct Case {
        const char* name;
        std::string map;
        std::uint64_t fileLength;
    };
    const Case cases[] = {
        {"empty", "", bytes.size()},
        {"another format", changed(7, '2'), bytes.size()},
        {"other chunk lengths", changed(12, 1), bytes.size()},
        {"another file length", map, bytes.size() + 1},
        {"one byte missing", map.substr(0, map.size() - 1), bytes.size()},
        {"one byte more", map + '\0', bytes.size()},
        {"one chunk fewer than counted", changed(28, static_cast<char>(map[28] + 1)), bytes.size()},
        {"a chunk of length 0", chunks::writeMap(bytes.size(), zeroLength), bytes.size()},
        {"a chunk too long", chunks::writeMap(bytes.size(), tooLong), bytes.size()},
    };
    // Every case, including the one that gives a valid map with the wrong file length, must be
    // refused outright rather than read in part.
    for (const Case& c : cases) EXPECT_FALSE(chunks::readMap(c.map, c.fileLength)) << c.name;
}

}  // namespace
