// The built-in test picture: the frames themselves, the virtual AVI file read through the pin's
// IAsyncReader, and a file-free graph in which Wine's own AVI Splitter parses, times and seeks it.
#include "GraphTesting.h"
#include "TestPicture.h"
#include "TestPictureSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace TestSupport;

namespace {

using Bytes = std::vector<uint8_t>;

// The eight extra bytes are the chunk's four-character id and its 32-bit size. RIFF pads odd-sized
// chunks to an even length, so this works as the stride from one frame chunk to the next only
// while the frame size is even.
constexpr LONGLONG kChunkBytes = 8 + static_cast<LONGLONG>(kTestPictureFrameBytes);
// IAsyncReader's sample times are byte positions times this.
constexpr LONGLONG kTimePerByte = 10000000;
constexpr uint32_t kKeyFrameFlag = 0x10;  // AVIIF_KEYFRAME

// Both sides of a comparison go through this function: the expected frames and the bytes read or
// played back. The hash depends on byte order as well as values. An empty range gives the starting
// constant, not zero.
uint64_t Digest(const uint8_t* bytes, std::size_t size) {
    // FNV-1a over every byte: frames compare exactly without keeping 250 of them.
    uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// One renderer draws the frames in order into one reused buffer, on the first call. Later calls
// return the same vector. If a frame fails to render the list is empty, so callers check its size
// before they index it.
const std::vector<uint64_t>& ExpectedDigests() {
    static const std::vector<uint64_t> digests = [] {
        std::vector<uint64_t> all;
        TestPicture picture;
        Bytes frame(kTestPictureFrameBytes);
        for (int i = 0; i < kTestPictureFrameCount; ++i) {
            if (FAILED(picture.Render(i, frame.data()))) return std::vector<uint64_t>{};
            all.push_back(Digest(frame.data(), frame.size()));
        }
        return all;
    }();
    return digests;
}

// Builds a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters: 38 00 00 00 in hex reads as 56. The caller must make sure that `at + 3` lies inside the
// vector.
uint32_t U32At(const Bytes& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The result is exactly four characters long and keeps trailing blanks, which is why the form type
// is compared with "AVI " including its space.
std::string FourCcAt(const Bytes& bytes, std::size_t at) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// Holds the filter, its one named output pin and the pin's reader for the tests below. Derived
// fixtures add their own objects on top and must let go of them before this TearDown runs.
class TestPictureFixture : public testing::Test {
protected:
    // The fatal assertions keep a test body from running with a null pin or reader.
    void SetUp() override {
        ASSERT_HR(S_OK, CreateTestPictureSource(source_));
        ASSERT_TRUE(source_);
        output_ = FindPin(source_.Get(), L"Output");
        ASSERT_TRUE(output_);
        reader_ = output_.As<IAsyncReader>();
        ASSERT_TRUE(reader_);
    }
    // The references have to go before the count is taken. A derived fixture that still held a
    // sample, an allocator or a graph with our filter in it could make the check fail here.
    void TearDown() override {
        reader_ = nullptr;
        output_ = nullptr;
        source_ = nullptr;
        EXPECT_EQ(ModuleLifetime::ObjectCount(), 0) << "an object of ours is still alive";
    }

    // The returned vector has the requested length even after a short or failed read; bytes that
    // were not delivered stay zero. A caller that cares how the read went passes `result`,
    // otherwise the HRESULT is dropped.
    Bytes Read(LONGLONG position, LONG length, HRESULT* result = nullptr) {
        Bytes bytes(static_cast<std::size_t>(length));
        const HRESULT hr = reader_->SyncRead(position, length, bytes.data());
        if (result != nullptr) *result = hr;
        return bytes;
    }

    ComPtr<IBaseFilter> source_;
    ComPtr<IPin> output_;
    ComPtr<IAsyncReader> reader_;
};

// ---- the picture ----

using PictureTest = TestPictureFixture;

TEST_F(PictureTest, FramesAreDeterministicDetailedAndMoving) {
    const Bytes first = RenderTestPictureFrame(0);
    ASSERT_EQ(first.size(), kTestPictureFrameBytes);
    // Pixels must depend on the frame number alone. The digests used throughout come from one
    // long-lived renderer, while other checks render single frames, and both have to agree.
    EXPECT_EQ(RenderTestPictureFrame(0), first) << "a second renderer draws the same frame";
    ASSERT_EQ(ExpectedDigests().size(), static_cast<std::size_t>(kTestPictureFrameCount));
    EXPECT_EQ(ExpectedDigests()[0], Digest(first.data(), first.size())) << "a renderer that has drawn others";
    // A frame number outside 0 to count - 1 yields an empty vector. The valid numbers end one
    // below the count.
    EXPECT_TRUE(RenderTestPictureFrame(kTestPictureFrameCount).empty());
    EXPECT_TRUE(RenderTestPictureFrame(-1).empty());

    // Every frame differs from the one before it: something moves all the time.
    const std::set<uint64_t> distinct(ExpectedDigests().begin(), ExpectedDigests().end());
    // The set drops duplicates, so equal sizes show that no two frames match anywhere in the clip,
    // not just neighbours. A frame delivered in the wrong place therefore cannot pass for the
    // right one.
    EXPECT_EQ(distinct.size(), ExpectedDigests().size());

    // Black and white edges and a smooth range of levels in between.
    std::set<uint8_t> greens;
    int hardEdges = 0;
    for (std::size_t row = 0; row < static_cast<std::size_t>(kTestPictureHeight); ++row) {
        const uint8_t* line = first.data() + row * kTestPictureStride;
        // Starts at the second pixel because each step looks back at its left neighbour.
        for (std::size_t x = 1; x < static_cast<std::size_t>(kTestPictureWidth); ++x) {
            // A pixel is three bytes, blue, green, red, so `3 * x + 1` is its green byte and `3 *
            // x - 2` is the green byte of the pixel to the left: for x = 1 these are bytes 4 and
            // 1.
            greens.insert(line[3 * x + 1]);
            // The bytes are promoted to int before the subtraction, so a step from 255 down to 0
            // counts as 255 and does not wrap.
            if (std::abs(line[3 * x + 1] - line[3 * x - 2]) > 160) ++hardEdges;
        }
    }
    EXPECT_GT(greens.size(), 200u);
    EXPECT_GT(hardEdges, 5000);

    // The text moves: rows near the bottom (the ticker and the counter) change between frames.
    const Bytes next = RenderTestPictureFrame(1);
    // Rows are stored bottom-up, so the first 40 rows in memory are the lowest 40 of the picture.
    const std::size_t bottomBand = 40 * kTestPictureStride;
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(bottomBand), next.begin()));
}

// ---- the file as the pin serves it ----

using FileTest = TestPictureFixture;

TEST_F(FileTest, PinOffersAnAviStreamThroughIAsyncReaderOnly) {
    PIN_DIRECTION direction{};
    ASSERT_HR(S_OK, output_->QueryDirection(&direction));
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, output_->EnumMediaTypes(types.Put()));
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_HR(S_OK, types->Next(1, &type, nullptr));
    EXPECT_TRUE(type->majortype == MEDIATYPE_Stream);
    EXPECT_TRUE(type->subtype == MEDIASUBTYPE_Avi);
    EXPECT_HR(S_OK, output_->QueryAccept(type));
    DeleteMediaType(type);
    // The second call has to come back with nothing: the pin offers a single media type.
    EXPECT_HR(S_FALSE, types->Next(1, &type, nullptr));

    // The count is taken on the filter around a query made through the reader. The temporary
    // pointers in the comparison are gone at the end of that statement, so an unchanged count
    // shows that the query gave back what it took.
    const ULONG before = ReferenceCount(source_.Get());
    EXPECT_TRUE(reader_.As<IPin>() == output_) << "the reader belongs to the pin";
    EXPECT_EQ(ReferenceCount(source_.Get()), before);
    EXPECT_FALSE(output_.As<IMemInputPin>());
    EXPECT_FALSE(output_.As<IMediaSeeking>()) << "seeking is the splitter's";

    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_HR(S_OK, reader_->Length(&total, &available));
    EXPECT_EQ(total, TestPictureFileLength());
    // Equal values tell a parser that the whole file can be read now and that it need not wait for
    // more to arrive.
    EXPECT_EQ(available, total);
}

// Walks the RIFF tree as a parser would and checks what each header says against the picture.
TEST_F(FileTest, RiffTreeDescribesThePictureAndItsIndexPointsAtEveryFrame) {
    const LONGLONG length = TestPictureFileLength();
    // Twelve bytes cover the RIFF id, the size and the form type.
    const Bytes riff = Read(0, 12);
    ASSERT_EQ(FourCcAt(riff, 0), "RIFF");
    // A RIFF size counts what follows the size field, so the eight bytes of id and size are left
    // out.
    EXPECT_EQ(U32At(riff, 4), length - 8);
    EXPECT_EQ(FourCcAt(riff, 8), "AVI ");

    // The top-level chunks tile the file exactly.
    std::map<std::string, std::pair<LONGLONG, uint32_t>> top;  // list type or id -> (data offset, size)
    // Twelve bytes are read at each step because a LIST carries its type after the size, and the
    // lists are filed under that type. For a list the stored data offset points at the type word
    // itself, which the header and index checks below rely on.
    for (LONGLONG at = 12; at < length;) {
        const Bytes header = Read(at, 12);
        const uint32_t size = U32At(header, 4);
        const std::string id = FourCcAt(header, 0) == "LIST" ? FourCcAt(header, 8) : FourCcAt(header, 0);
        top[id] = {at + 8, size};
        // An odd-sized chunk is followed by one pad byte that its size does not count: a size of 5
        // takes 8 + 5 + 1 = 14 bytes. The assertion after this turns a size that runs past the
        // file into a failure, so the walk can only finish exactly at the end.
        at += 8 + size + (size & 1);
        ASSERT_LE(at, length) << id;
    }
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(top.count("hdrl"), 1u);
    ASSERT_EQ(top.count("movi"), 1u);
    ASSERT_EQ(top.count("idx1"), 1u);

    const auto [hdrlAt, hdrlSize] = top["hdrl"];
    const Bytes hdrl = Read(hdrlAt, static_cast<LONG>(hdrlSize));
    ASSERT_EQ(FourCcAt(hdrl, 0), "hdrl");
    ASSERT_EQ(FourCcAt(hdrl, 4), "avih");
    ASSERT_EQ(U32At(hdrl, 8), 56u);
    // The list type takes bytes 0 to 3, the 'avih' id 4 to 7 and its size 8 to 11, so the main
    // header's fields start at 12.
    const std::size_t avih = 12;
    // 40000 microseconds a frame is 25 frames a second. The stream header below states the speed
    // again as rate over scale, and the two have to agree.
    EXPECT_EQ(U32At(hdrl, avih + 0), 40000u) << "microseconds a frame";
    EXPECT_EQ(U32At(hdrl, avih + 16), static_cast<uint32_t>(kTestPictureFrameCount));
    EXPECT_EQ(U32At(hdrl, avih + 24), 1u) << "streams";
    EXPECT_EQ(U32At(hdrl, avih + 32), static_cast<uint32_t>(kTestPictureWidth));
    EXPECT_EQ(U32At(hdrl, avih + 36), static_cast<uint32_t>(kTestPictureHeight));
    // The 56-byte main header ends at 12 + 56 = 68, where the stream list has to begin.
    const std::size_t strl = avih + 56;
    ASSERT_EQ(FourCcAt(hdrl, strl), "LIST");
    // With the sizes asserted here the list holds 4 + (8 + 56) + (8 + 40) = 116 bytes, and 68 + 8
    // + 116 = 192 is the end of the header list.
    EXPECT_EQ(strl + 8 + U32At(hdrl, strl + 4), hdrl.size()) << "the one stream list ends the header list";
    ASSERT_EQ(FourCcAt(hdrl, strl + 8), "strl");
    ASSERT_EQ(FourCcAt(hdrl, strl + 12), "strh");
    ASSERT_EQ(U32At(hdrl, strl + 16), 56u);
    const std::size_t strh = strl + 20;
    EXPECT_EQ(FourCcAt(hdrl, strh), "vids");
    EXPECT_EQ(U32At(hdrl, strh + 20), 1u) << "scale";
    EXPECT_EQ(U32At(hdrl, strh + 24), static_cast<uint32_t>(kTestPictureFramesPerSecond)) << "rate";
    EXPECT_EQ(U32At(hdrl, strh + 32), static_cast<uint32_t>(kTestPictureFrameCount)) << "length";
    // The stream header's data starts at 88 and is 56 bytes long, which puts the format chunk at
    // 144 and its data at 152.
    const std::size_t strf = strh + 56;
    ASSERT_EQ(FourCcAt(hdrl, strf), "strf");
    ASSERT_EQ(U32At(hdrl, strf + 4), 40u);
    // Takes everything up to the end of the header list, so the size check that follows also shows
    // that nothing comes after the bitmap header.
    const Bytes bitmap(hdrl.begin() + static_cast<std::ptrdiff_t>(strf + 8), hdrl.end());
    BITMAPINFOHEADER info{};
    ASSERT_EQ(bitmap.size(), sizeof info);
    // Copied into a real structure because bytes in the vector carry no promise of the structure's
    // alignment.
    std::memcpy(&info, bitmap.data(), sizeof info);
    EXPECT_EQ(info.biWidth, kTestPictureWidth);
    EXPECT_EQ(info.biHeight, kTestPictureHeight) << "bottom-up";
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_EQ(info.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(info.biSizeImage, kTestPictureFrameBytes);

    // Every index entry points, from the 'movi' type, at a '00db' chunk of one whole frame, in order,
    // whose bytes are the picture's frame.
    const auto [moviAt, moviSize] = top["movi"];
    // The extra four bytes are the 'movi' type word. The exact total leaves no room for padding or
    // other chunks among the frames.
    EXPECT_EQ(moviSize, 4 + kTestPictureFrameCount * kChunkBytes);
    const auto [indexAt, indexSize] = top["idx1"];
    // An index entry is four 32-bit fields: chunk id, flags, offset and size.
    ASSERT_EQ(indexSize, 16u * kTestPictureFrameCount);
    const Bytes index = Read(indexAt, static_cast<LONG>(indexSize));
    ASSERT_EQ(ExpectedDigests().size(), static_cast<std::size_t>(kTestPictureFrameCount));
    // Holds the last chunk's position, so that each entry must point further into the file than
    // the one before it.
    LONGLONG previous = 0;
    for (int i = 0; i < kTestPictureFrameCount; ++i) {
        const std::size_t entry = 16u * static_cast<std::size_t>(i);
        EXPECT_EQ(FourCcAt(index, entry), "00db") << i;
        // The flag is masked out so that other bits in the field do not matter. Each frame is a
        // complete uncompressed picture, so a seek may start at any of them.
        EXPECT_EQ(U32At(index, entry + 4) & kKeyFrameFlag, kKeyFrameFlag) << i;
        // Offsets count from the 'movi' type word, where `moviAt` points. The first frame follows
        // that word directly, so its entry holds 4.
        const LONGLONG chunk = moviAt + U32At(index, entry + 8);
        EXPECT_GT(chunk, previous) << i;
        previous = chunk;
        HRESULT hr = E_FAIL;
        const Bytes whole = Read(chunk, static_cast<LONG>(kChunkBytes), &hr);
        ASSERT_HR(S_OK, hr) << i;
        ASSERT_EQ(FourCcAt(whole, 0), "00db") << i;
        ASSERT_EQ(U32At(whole, 4), kTestPictureFrameBytes) << i;
        EXPECT_EQ(U32At(index, entry + 12), kTestPictureFrameBytes) << i;
        // Skips the chunk's id and size, so that the pixels alone are compared with the
        // renderer's.
        EXPECT_EQ(Digest(whole.data() + 8, kTestPictureFrameBytes), ExpectedDigests()[static_cast<std::size_t>(i)])
            << "frame " << i;
    }
}

// A place in the file: where the n-th frame's chunk starts, or counted from the file's start or end.
enum class Mark { FileStart, Chunk, FileEnd };

// The read starts at the mark's position plus `offset`, which may be negative to begin before the
// mark.
struct Range {
    const char* what;
    Mark mark;
    // Used with Mark::Chunk; the other two marks ignore it.
    int chunk;
    LONGLONG offset;
    LONG length;
    // Smaller than `length` when the read runs past the end of the file, which also decides the
    // HRESULT the test expects.
    LONG expectedCount;  // bytes the file holds there
};

// The file as the test knows it: the headers and index as the pin reads them in one piece each (their
// fields are checked above), with frame chunks assembled from the picture itself.
class ReferenceFile {
public:
    // Finds the layout by counting back from the file's end: the index chunk comes last and the
    // frame chunks lie directly before it. For 250 frames the tail is 8 + 16 * 250 = 4008 bytes.
    // Whatever comes before the first frame chunk is the head.
    explicit ReferenceFile(IAsyncReader* reader) {
        LONGLONG total = 0;
        LONGLONG available = 0;
        reader->Length(&total, &available);
        length_ = total;
        firstChunk_ = length_ - 8 - 16 * kTestPictureFrameCount - kTestPictureFrameCount * kChunkBytes;
        head_.resize(static_cast<std::size_t>(firstChunk_));
        reader->SyncRead(0, static_cast<LONG>(head_.size()), head_.data());
        tail_.resize(static_cast<std::size_t>(8 + 16 * kTestPictureFrameCount));
        reader->SyncRead(length_ - static_cast<LONGLONG>(tail_.size()), static_cast<LONG>(tail_.size()), tail_.data());
    }

    // For a chunk this is the position of its eight-byte header, not of its first pixel.
    LONGLONG Position(Mark mark, int chunk) const {
        switch (mark) {
            case Mark::FileStart: return 0;
            case Mark::Chunk: return firstChunk_ + chunk * kChunkBytes;
            case Mark::FileEnd: return length_;
        }
        return 0;
    }

    // Sorts a position into head, tail or frame area. It expects a position from 0 up to, but not
    // including, the file length. It cannot be const because frames are rendered and kept on first
    // use.
    uint8_t At(LONGLONG position) {
        if (position < firstChunk_) return head_[static_cast<std::size_t>(position)];
        const LONGLONG tailAt = length_ - static_cast<LONGLONG>(tail_.size());
        if (position >= tailAt) return tail_[static_cast<std::size_t>(position - tailAt)];
        // The quotient is the frame number and the remainder the place inside its chunk. Three
        // bytes after the start of chunk 1 gives chunk 1 and place 3, the 'b' of its header.
        const auto chunk = static_cast<int>((position - firstChunk_) / kChunkBytes);
        const auto within = static_cast<std::size_t>((position - firstChunk_) % kChunkBytes);
        const uint8_t header[8] = {'0', '0', 'd', 'b', static_cast<uint8_t>(kTestPictureFrameBytes),
                                   static_cast<uint8_t>(kTestPictureFrameBytes >> 8),
                                   static_cast<uint8_t>(kTestPictureFrameBytes >> 16),
                                   static_cast<uint8_t>(kTestPictureFrameBytes >> 24)};
        if (within < 8) return header[within];
        // Indexing the map creates an empty entry for a new frame, and emptiness is the sign that
        // it still has to be rendered. Slice asks byte by byte, so without this cache a frame
        // would be drawn again for each of its bytes.
        Bytes& frame = frames_[chunk];
        if (frame.empty()) frame = RenderTestPictureFrame(chunk);
        return frame[within - 8];
    }

    // Goes through At for each byte, so a slice may cross from headers to frames to index without
    // special handling.
    Bytes Slice(LONGLONG position, LONG count) {
        Bytes bytes;
        for (LONG i = 0; i < count; ++i) bytes.push_back(At(position + i));
        return bytes;
    }

private:
    LONGLONG length_ = 0;
    LONGLONG firstChunk_ = 0;
    Bytes head_;
    Bytes tail_;
    std::map<int, Bytes> frames_;
};

// The cases sit on boundaries between the parts of the file. The read starting 5 bytes before
// chunk 1 takes the last 5 bytes of frame 0 and the 8 header bytes: 13 in all. The three-frame
// read starts 100 bytes into chunk 2 and ends 150 bytes into chunk 4. The last case asks for 100
// bytes where 20 are left.
const Range kRanges[] = {
    {"the first header bytes", Mark::FileStart, 0, 0, 100, 100},
    {"headers into the first frame", Mark::Chunk, 0, -10, 30, 30},
    {"one frame's end over a chunk header into the next", Mark::Chunk, 1, -5, 13, 13},
    {"three frames at once", Mark::Chunk, 2, 100, static_cast<LONG>(2 * kChunkBytes + 50), static_cast<LONG>(2 * kChunkBytes + 50)},
    {"the last frame into the index", Mark::Chunk, kTestPictureFrameCount - 1, 3, static_cast<LONG>(kChunkBytes + 40),
     static_cast<LONG>(kChunkBytes + 40)},
    {"exactly to the end", Mark::FileEnd, 0, -20, 20, 20},
    {"over the end", Mark::FileEnd, 0, -20, 100, 20},
};

// Test names say what each case reads.
void PrintTo(const Range& range, std::ostream* out) { *out << range.what; }

class RangeTest : public TestPictureFixture, public testing::WithParamInterface<Range> {};

// Reads the same range in three ways, with SyncRead, with Request and WaitForNext, and with
// SyncReadAligned, and holds each against bytes put together independently of the pin's frame
// data.
TEST_P(RangeTest, SyncReadAndQueuedRequestGiveTheFileBytes) {
    const Range& range = GetParam();
    ReferenceFile file(reader_.Get());
    const LONGLONG position = file.Position(range.mark, range.chunk) + range.offset;
    const Bytes expected = file.Slice(position, range.expectedCount);
    // A read cut short by the end of the file still succeeds, but says so with S_FALSE.
    const HRESULT complete = range.expectedCount == range.length ? S_OK : S_FALSE;

    HRESULT hr = E_FAIL;
    const Bytes read = Read(position, range.length, &hr);
    EXPECT_HR(complete, hr);
    // Compares as many bytes as the file holds there; the rest of the buffer after a short read is
    // not looked at.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.begin())) << "SyncRead";

    // One buffer of exactly the read's length, with no special alignment and no prefix.
    ALLOCATOR_PROPERTIES wanted{1, range.length, 1, 0};
    ComPtr<IMemAllocator> allocator;
    ASSERT_HR(S_OK, reader_->RequestAllocator(nullptr, &wanted, allocator.Put()));
    ASSERT_HR(S_OK, allocator->Commit());
    for (const bool queued : {true, false}) {
        // Declared inside the loop so that it goes back to the allocator after each pass. With a
        // single buffer, a sample kept from the first pass would leave the second GetBuffer
        // waiting for good.
        ComPtr<IMediaSample> sample;
        ASSERT_HR(S_OK, allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0));
        // The sample's times carry the byte range to read: position 100 becomes 1000000000. The
        // stop time asks for the full length even where the file ends earlier.
        REFERENCE_TIME start = position * kTimePerByte;
        REFERENCE_TIME stop = (position + range.length) * kTimePerByte;
        ASSERT_HR(S_OK, sample->SetTime(&start, &stop));
        if (queued) {
            ASSERT_HR(S_OK, reader_->Request(sample.Get(), 42));
            IMediaSample* done = nullptr;
            DWORD_PTR user = 0;
            EXPECT_HR(complete, reader_->WaitForNext(1000, &done, &user));
            // The pointer that comes back is compared and not released; the test's own ComPtr
            // still holds the sample.
            EXPECT_EQ(done, sample.Get());
            EXPECT_EQ(user, 42u);
        } else {
            EXPECT_HR(complete, reader_->SyncReadAligned(sample.Get()));
        }
        // This assertion also guards the comparison below, which reads `expectedCount` bytes from
        // the sample's buffer.
        ASSERT_EQ(sample->GetActualDataLength(), range.expectedCount);
        REFERENCE_TIME gotStart = 0;
        REFERENCE_TIME gotStop = 0;
        sample->GetTime(&gotStart, &gotStop);
        // For the read over the end, the stop time is pulled back from 100 bytes after the start
        // to 20.
        EXPECT_EQ(gotStop, (position + range.expectedCount) * kTimePerByte) << "the stop time says where the bytes end";
        BYTE* bytes = nullptr;
        ASSERT_HR(S_OK, sample->GetPointer(&bytes));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes)) << (queued ? "Request" : "SyncReadAligned");
    }
    allocator->Decommit();
}

INSTANTIATE_TEST_SUITE_P(Reads, RangeTest, testing::ValuesIn(kRanges));

// The first position without data is the length itself. SyncRead reports it as an empty success,
// while a queued request is refused at once and so leaves nothing to wait for. A negative position
// is an invalid argument instead.
TEST_F(FileTest, ReadsFromTheEndOnFindNothing) {
    const LONGLONG length = TestPictureFileLength();
    BYTE byte = 0;
    EXPECT_HR(S_FALSE, reader_->SyncRead(length, 1, &byte));
    EXPECT_HR(S_FALSE, reader_->SyncRead(length + 1000, 1, &byte));
    EXPECT_HR(E_INVALIDARG, reader_->SyncRead(-1, 1, &byte));

    // Two buffers, because `sample` and `untimed` are held at the same time and a second GetBuffer
    // on a single buffer would block.
    ALLOCATOR_PROPERTIES wanted{2, 16, 1, 0};
    ComPtr<IMemAllocator> allocator;
    ASSERT_HR(S_OK, reader_->RequestAllocator(nullptr, &wanted, allocator.Put()));
    ASSERT_HR(S_OK, allocator->Commit());
    ComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0));
    REFERENCE_TIME start = length * kTimePerByte;
    REFERENCE_TIME stop = (length + 16) * kTimePerByte;
    sample->SetTime(&start, &stop);
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF), reader_->Request(sample.Get(), 0));
    ComPtr<IMediaSample> untimed;
    ASSERT_HR(S_OK, allocator->GetBuffer(untimed.Put(), nullptr, nullptr, 0));
    // Clears the times, which leaves the request without a byte range.
    untimed->SetTime(nullptr, nullptr);
    EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, reader_->Request(untimed.Get(), 0));
    sample = nullptr;
    untimed = nullptr;
    allocator->Decommit();
}

// An alignment of 0 states no requirement. `offerOne` selects whether the test brings an allocator
// or leaves the reader to supply one.
struct AllocatorCase {
    const char* what;
    bool offerOne;
    long alignment;
};

void PrintTo(const AllocatorCase& allocatorCase, std::ostream* out) { *out << allocatorCase.what; }

class AllocatorTest : public TestPictureFixture, public testing::WithParamInterface<AllocatorCase> {};

TEST_P(AllocatorTest, GrantsTheAskedAlignment) {
    ComPtr<IMemAllocator> offered;
    if (GetParam().offerOne) {
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         offered.PutVoid()));
    }
    ALLOCATOR_PROPERTIES wanted{3, 1000, GetParam().alignment, 0};
    ComPtr<IMemAllocator> granted;
    // `offered` stays null in the cases that bring no allocator.
    ASSERT_HR(S_OK, reader_->RequestAllocator(offered.Get(), &wanted, granted.Put()));
    ASSERT_TRUE(granted);
    if (offered) {
        EXPECT_EQ(granted, offered) << "the caller's allocator is taken when it fits";
    }
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_HR(S_OK, granted->GetProperties(&actual));
    EXPECT_EQ(actual.cBuffers, 3);
    EXPECT_GE(actual.cbBuffer, 1000);
    // The max keeps the remainder from dividing by zero when the case asks for alignment 0. A
    // stricter grant passes too: 128 is fine where 64 was asked.
    EXPECT_EQ(actual.cbAlign % std::max(GetParam().alignment, 1L), 0);
    ASSERT_HR(S_OK, granted->Commit());
    ComPtr<IMediaSample> sample;
    ASSERT_HR(S_OK, granted->GetBuffer(sample.Put(), nullptr, nullptr, 0));
    BYTE* bytes = nullptr;
    ASSERT_HR(S_OK, sample->GetPointer(&bytes));
    // Checks the address of a real buffer as well as the reported property, since the address is
    // what the caller depends on.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % static_cast<uintptr_t>(std::max(GetParam().alignment, 1L)), 0u);
    sample = nullptr;
    granted->Decommit();
}

const AllocatorCase kAllocatorCases[] = {
    {"own, any alignment", false, 0},
    {"own, 64-byte alignment", false, 64},
    {"the caller's, 16-byte alignment", true, 16},
};

INSTANTIATE_TEST_SUITE_P(Allocators, AllocatorTest, testing::ValuesIn(kAllocatorCases));

// Adds a committed allocator with two 64-byte buffers, so a test can hold two samples at once;
// asking for a third while both are held would block.
class QueueTest : public TestPictureFixture {
protected:
    void SetUp() override {
        TestPictureFixture::SetUp();
        ALLOCATOR_PROPERTIES wanted{2, 64, 1, 0};
        ASSERT_HR(S_OK, reader_->RequestAllocator(nullptr, &wanted, allocator_.Put()));
        ASSERT_HR(S_OK, allocator_->Commit());
    }
    // The allocator goes first, because the base class counts the objects still alive.
    void TearDown() override {
        if (allocator_) allocator_->Decommit();
        allocator_ = nullptr;
        TestPictureFixture::TearDown();
    }
    // Gives a sample asking for 64 bytes from `position`, or null when no buffer could be had, so
    // callers check it before use.
    ComPtr<IMediaSample> TimedSample(LONGLONG position) {
        ComPtr<IMediaSample> sample;
        allocator_->GetBuffer(sample.Put(), nullptr, nullptr, 0);
        REFERENCE_TIME start = position * kTimePerByte;
        REFERENCE_TIME stop = (position + 64) * kTimePerByte;
        if (sample) sample->SetTime(&start, &stop);
        return sample;
    }
    ComPtr<IMemAllocator> allocator_;
};

TEST_F(QueueTest, WaitForNextWaitsItsTimeoutAndNoLonger) {
    IMediaSample* done = nullptr;
    // Starts at a value other than zero to show that a timed-out wait clears it.
    DWORD_PTR user = 7;
    EXPECT_HR(VFW_E_TIMEOUT, reader_->WaitForNext(0, &done, &user));
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(user, 0u);
    const DWORD began = GetTickCount();
    EXPECT_HR(VFW_E_TIMEOUT, reader_->WaitForNext(300, &done, &user));
    // Unsigned subtraction stays right even if the tick count wraps to zero between the two
    // readings.
    const DWORD waited = GetTickCount() - began;
    // The lower bound leaves room for the coarse steps of the tick count, the upper one for a busy
    // machine.
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 2000u);

    // A request made while another thread waits ends that wait.
    ComPtr<IMediaSample> sample = TimedSample(0);
    ASSERT_TRUE(sample);
    std::thread requester([&] {
        // Gives the main thread time to enter its wait, so that the request arrives during it.
        Sleep(100);
        reader_->Request(sample.Get(), 5);
    });
    EXPECT_HR(S_OK, reader_->WaitForNext(10000, &done, &user));
    // The thread uses this test's locals by reference, so it has to end before they go out of
    // scope.
    requester.join();
    EXPECT_EQ(done, sample.Get());
    EXPECT_EQ(user, 5u);
}

TEST_F(QueueTest, BeginFlushHandsBackPendingSamplesAndEndsWaitsAtOnce) {
    ComPtr<IMediaSample> first = TimedSample(0);
    ComPtr<IMediaSample> second = TimedSample(kChunkBytes);
    ASSERT_TRUE(first && second);
    ASSERT_HR(S_OK, reader_->Request(first.Get(), 1));
    ASSERT_HR(S_OK, reader_->Request(second.Get(), 2));
    ASSERT_HR(S_OK, reader_->BeginFlush());

    // Sets are used because the order in which a flush returns the two samples is not part of the
    // check.
    std::set<IMediaSample*> handedBack;
    std::set<DWORD_PTR> users;
    for (int i = 0; i < 2; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        // Bounded waits, so that a flush that lets nothing go fails here instead of hanging.
        EXPECT_HR(VFW_E_WRONG_STATE, reader_->WaitForNext(2000, &done, &user));
        handedBack.insert(done);
        users.insert(user);
    }
    EXPECT_EQ(handedBack, (std::set<IMediaSample*>{first.Get(), second.Get()}));
    EXPECT_EQ(users, (std::set<DWORD_PTR>{1, 2}));
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    // With both samples handed back and the flush still on, a further wait fails without a sample,
    // and the next line's new request is refused until EndFlush.
    EXPECT_HR(VFW_E_WRONG_STATE, reader_->WaitForNext(2000, &none, &user));
    EXPECT_EQ(none, nullptr);
    EXPECT_HR(VFW_E_WRONG_STATE, reader_->Request(first.Get(), 3));
    ASSERT_HR(S_OK, reader_->EndFlush());

    // A thread that waits with nothing queued is let go by a flush, promptly.
    std::atomic<HRESULT> waited{S_OK};
    std::atomic<DWORD> returnedAt{0};
    std::thread waiter([&] {
        IMediaSample* done = nullptr;
        DWORD_PTR ignored = 0;
        waited = reader_->WaitForNext(5000, &done, &ignored);
        returnedAt = GetTickCount();
    });
    // Long enough for the other thread to be inside WaitForNext, and far below its timeout of 5000
    // ms.
    Sleep(200);
    EXPECT_EQ(returnedAt.load(), 0u) << "the wait should still be going";
    const DWORD flushedAt = GetTickCount();
    ASSERT_HR(S_OK, reader_->BeginFlush());
    waiter.join();
    EXPECT_HR(VFW_E_WRONG_STATE, waited.load());
    // The limit lies well under the wait's own timeout, so a wait that merely ran out could not
    // pass.
    EXPECT_LT(returnedAt.load() - flushedAt, 1000u);
    ASSERT_HR(S_OK, reader_->EndFlush());

    // After the flush the queue works again.
    ASSERT_HR(S_OK, reader_->Request(first.Get(), 4));
    IMediaSample* done = nullptr;
    EXPECT_HR(S_OK, reader_->WaitForNext(1000, &done, &user));
    EXPECT_EQ(done, first.Get());
}

// ---- the graph: our source -> Wine's AVI Splitter -> Sample Grabber -> Null Renderer ----

struct SeenFrame {
    // As the sample states it. The callback starts from -1, so a sample without a time does not
    // look like one stamped 0.
    REFERENCE_TIME start;
    long length;
    uint64_t digest;
};

// Keeps a digest of each frame, not the frame: the whole clip would be 170 MB.
class DigestCallback : public Implements<ComObject, ISampleGrabberCB> {
public:
    static ComPtr<DigestCallback> Create() { return ComPtr<DigestCallback>(new DigestCallback()); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_ISampleGrabberCB) return Answer(static_cast<ISampleGrabberCB*>(this), out);
        return ComObject::NonDelegatingQueryInterface(iid, out);
    }
    // Runs on the graph's streaming thread. The sample is digested during the call and not kept,
    // so its buffer can go back to the splitter's pool.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        REFERENCE_TIME start = -1;
        REFERENCE_TIME stop = -1;
        sample->GetTime(&start, &stop);
        BYTE* bytes = nullptr;
        sample->GetPointer(&bytes);
        const long length = sample->GetActualDataLength();
        const SeenFrame seen{start, length, Digest(bytes, static_cast<std::size_t>(length))};
        // Taken after the digest is computed, so the lock covers just the append.
        std::lock_guard<std::mutex> guard(mutex_);
        frames_.push_back(seen);
        return S_OK;
    }
    // The grabber is set to call SampleCB, so this one has nothing to do.
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    // Returns a copy made under the lock, which the caller can read while samples may still be
    // arriving.
    std::vector<SeenFrame> Frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }

private:
    DigestCallback() = default;
    std::mutex mutex_;
    std::vector<SeenFrame> frames_;
};

class GraphTest : public TestPictureFixture {
protected:
    void SetUp() override {
        TestPictureFixture::SetUp();
        // ExpectFramesFrom indexes the digests by frame number, so a full list is settled before
        // any graph is built.
        ASSERT_EQ(ExpectedDigests().size(), static_cast<std::size_t>(kTestPictureFrameCount));
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         splitter_.PutVoid()));
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         grabber_.PutVoid()));
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         renderer_.PutVoid()));
        ComPtr<ISampleGrabber> control = grabber_.As<ISampleGrabber>();
        AM_MEDIA_TYPE wanted{};
        wanted.majortype = MEDIATYPE_Video;
        wanted.subtype = MEDIASUBTYPE_RGB24;
        // Has to come before the pins are connected, because it limits what the grabber accepts.
        // With RGB24 required, the digests are taken over the same pixel layout as the renderer's.
        ASSERT_HR(S_OK, control->SetMediaType(&wanted));
        // The 0 selects SampleCB, which brings the sample with its times; 1 would select BufferCB.
        ASSERT_HR(S_OK, control->SetCallback(callback_.Get(), 0));
        ASSERT_HR(S_OK, graph_->Add(source_.Get(), kTestPictureSourceName));
        ASSERT_HR(S_OK, graph_->Add(splitter_.Get(), L"AVI Splitter"));
        ASSERT_HR(S_OK, graph_->Add(grabber_.Get(), L"Sample Grabber"));
        ASSERT_HR(S_OK, graph_->Add(renderer_.Get(), L"Null Renderer"));
        // Connected from the source downwards: the splitter learns its streams, and with them its
        // output pins, from the file it reads through its input.
        ASSERT_HR(S_OK, graph_->Connect(source_.Get(), L"Output", splitter_.Get(), L"In"));
        ASSERT_HR(S_OK, graph_->Connect(splitter_.Get(), L"Out", grabber_.Get(), L"In"));
        ASSERT_HR(S_OK, graph_->Connect(grabber_.Get(), L"Out", renderer_.Get(), L"In"));
        seeking_ = ComPtr<IGraphBuilder>(graph_->Builder()).As<IMediaSeeking>();
        ASSERT_TRUE(seeking_);
    }
    void TearDown() override {
        // The seeking interface belongs to the graph and is dropped before it. The graph then goes
        // before the filters, and the callback after the grabber that refers to it.
        seeking_ = nullptr;
        graph_.reset();
        renderer_ = nullptr;
        grabber_ = nullptr;
        splitter_ = nullptr;
        callback_ = nullptr;
        TestPictureFixture::TearDown();
    }
    // Uses EXPECT because gtest's fatal assertions need a void function. On a failed run or a
    // timeout of 60 seconds it still stops the graph and returns what arrived, and the caller's
    // check of the frame count then fails.
    std::vector<SeenFrame> PlayToTheEnd() {
        EXPECT_TRUE(SUCCEEDED(graph_->RunUnclocked()));
        EXPECT_TRUE(graph_->WaitForEvent(EC_COMPLETE, 60000));
        // Stops the streaming before the list is read, so that no frame is added afterwards.
        graph_->Stop();
        return callback_->Frames();
    }
    // Every frame from `first` on, in order: the picture's own bytes, stamped from the segment's start.
    static void ExpectFramesFrom(int first, const std::vector<SeenFrame>& seen) {
        // Fatal, so that the loop cannot index past the expected digests when too many frames
        // arrive.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTestPictureFrameCount - first));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const std::size_t frame = static_cast<std::size_t>(first) + i;
            EXPECT_EQ(seen[i].length, static_cast<long>(kTestPictureFrameBytes)) << "frame " << frame;
            EXPECT_EQ(seen[i].digest, ExpectedDigests()[frame]) << "frame " << frame;
            // Times restart at zero after a seek. With `first` at 137, the first sample has frame
            // 137's digest and time 0, and the third has frame 139's digest and a time of two
            // frame lengths.
            EXPECT_EQ(seen[i].start, static_cast<REFERENCE_TIME>(i) * kTestPictureFrameTime) << "frame " << frame;
        }
    }

    ComPtr<IBaseFilter> splitter_;
    ComPtr<IBaseFilter> grabber_;
    ComPtr<IBaseFilter> renderer_;
    ComPtr<DigestCallback> callback_ = DigestCallback::Create();
    std::unique_ptr<Graph> graph_ = std::make_unique<Graph>();
    ComPtr<IMediaSeeking> seeking_;
};

TEST_F(GraphTest, SplitterPlaysEveryFrameOfThePictureInOrder) {
    LONGLONG duration = 0;
    ASSERT_HR(S_OK, seeking_->GetDuration(&duration));
    EXPECT_EQ(duration, kTestPictureFrameCount * kTestPictureFrameTime);

    AM_MEDIA_TYPE type{};
    // Fills the structure with a copy of the connected type, including a format block that the
    // test has to free.
    ASSERT_HR(S_OK, ComPtr<ISampleGrabber>(grabber_.As<ISampleGrabber>())->GetConnectedMediaType(&type));
    EXPECT_TRUE(type.subtype == MEDIASUBTYPE_RGB24);
    // Points into the type's format block, so it must not be used after FreeMediaType.
    const VIDEOINFOHEADER* video = VideoInfo(type);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->bmiHeader.biWidth, kTestPictureWidth);
    EXPECT_EQ(video->bmiHeader.biHeight, kTestPictureHeight);
    EXPECT_EQ(video->AvgTimePerFrame, kTestPictureFrameTime);
    FreeMediaType(type);

    ExpectFramesFrom(0, PlayToTheEnd());
}

// The parameter is the number of the frame to seek to.
class SeekTest : public GraphTest, public testing::WithParamInterface<int> {};

TEST_P(SeekTest, ASeekToAFrameStartsThere) {
    LONGLONG start = GetParam() * kTestPictureFrameTime;
    // The seek is made before the graph runs. NoPositioning leaves the stop position as it is, so
    // playback still goes to the end of the clip.
    ASSERT_TRUE(SUCCEEDED(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                 AM_SEEKING_NoPositioning)));
    ExpectFramesFrom(GetParam(), PlayToTheEnd());
}

// Covers a seek just past the start, one in the middle and one to the last frame, after which
// exactly one frame may arrive.
INSTANTIATE_TEST_SUITE_P(Frames, SeekTest, testing::Values(1, 137, kTestPictureFrameCount - 1));

}  // namespace
