// The recording's files: plain JSON Lines, or zstd-compressed when the name
// ends in ".zst" (where the build has zstd).
#include "RecordSink.h"

#include "OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef RECORD_HAVE_ZSTD
#include <zstd.h>
#endif

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An unbuffered file: the recorder hands it whole batches, so every write
// goes to the system at once and a killed process loses nothing it wrote.
class FileOut {
public:
    ~FileOut() {
        if (mFile != nullptr) std::fclose(mFile);
    }
    bool Open(const std::string& path, const OutputRules& rules, std::string* error) {
        mFile = openRecordingOutput(path, rules, error);
        if (mFile == nullptr) return false;
        std::setvbuf(mFile, nullptr, _IONBF, 0);
        return true;
    }
    bool Write(const void* data, std::size_t size, std::string* why) {
        if (mFailed) return false;
        errno = 0;
        const std::size_t done = std::fwrite(data, 1, size, mFile);
        mStored += done;
        if (done == size) return true;
        mFailed = true;
        *why = writeFailureWords(errno);
        return false;
    }
    bool Close(std::string* why) {
        std::FILE* f = mFile;
        mFile = nullptr;
        if (f == nullptr) return !mFailed;
        errno = 0;
        if (std::fclose(f) != 0 && !mFailed) {
            mFailed = true;
            *why = writeFailureWords(errno);
        }
        return !mFailed;
    }
    std::uint64_t Stored() const { return mStored; }

private:
    std::FILE* mFile = nullptr;
    std::uint64_t mStored = 0;
    bool mFailed = false;
};

class PlainSink : public RecordSink {
public:
    bool Open(const std::string& path, const OutputRules& rules, std::string* error) {
        return mOut.Open(path, rules, error);
    }
    bool Write(const char* data, std::size_t size, std::string* why) override { return mOut.Write(data, size, why); }
    bool Flush(std::string*) override { return true; }  // unbuffered: written is flushed
    bool Close(std::string* why) override { return mOut.Close(why); }
    std::uint64_t BytesStored() const override { return mOut.Stored(); }

private:
    FileOut mOut;
};

#ifdef RECORD_HAVE_ZSTD
// [zstd level] Fast enough for a 100-robot run on the recorder's thread,
// still about four times smaller than the text (snapshots as deltas).
const int kCompressionLevel = 1;
// [log2 bytes] A 128 KB window and a 16 KB match table instead of level 1's
// 512 KB and 32 KB: the thread compresses 3 to 110 KB every 80 ms with its
// caches cold from the rest of the program, and the smaller tables miss
// less: about 30 % less CPU for the compression (measured on a 100-robot
// recording), for files about 8 % bigger.
const int kWindowLog = 17;
const int kHashLog = 12;

class ZstdSink : public RecordSink {
public:
    ~ZstdSink() override { ZSTD_freeCCtx(mContext); }
    bool Open(const std::string& path, const OutputRules& rules, std::string* error) {
        mContext = ZSTD_createCCtx();
        if (mContext == nullptr) {
            *error = "cannot start zstd for the recording '" + path + "'";
            return false;
        }
        ZSTD_CCtx_setParameter(mContext, ZSTD_c_compressionLevel, kCompressionLevel);
        ZSTD_CCtx_setParameter(mContext, ZSTD_c_windowLog, kWindowLog);
        ZSTD_CCtx_setParameter(mContext, ZSTD_c_hashLog, kHashLog);
        // A whole file is checked when read; a cut one still decodes up to the cut.
        ZSTD_CCtx_setParameter(mContext, ZSTD_c_checksumFlag, 1);
        mBuffer.resize(ZSTD_CStreamOutSize());
        return mOut.Open(path, rules, error);
    }
    bool Write(const char* data, std::size_t size, std::string* why) override {
        return Run(data, size, ZSTD_e_continue, why);
    }
    bool Flush(std::string* why) override { return Run(nullptr, 0, ZSTD_e_flush, why); }
    bool Close(std::string* why) override {
        const bool ended = mFailed || Run(nullptr, 0, ZSTD_e_end, why);
        return mOut.Close(why) && ended;
    }
    std::uint64_t BytesStored() const override { return mOut.Stored(); }

private:
    // Feeds data with the directive until zstd has taken it all and, for a
    // flush or the end, given out everything.
    bool Run(const char* data, std::size_t size, ZSTD_EndDirective mode, std::string* why) {
        if (mFailed) return false;
        ZSTD_inBuffer in = {data, size, 0};
        for (;;) {
            ZSTD_outBuffer out = {mBuffer.data(), mBuffer.size(), 0};
            const std::size_t left = ZSTD_compressStream2(mContext, &out, &in, mode);
            if (ZSTD_isError(left)) {
                mFailed = true;
                *why = std::string("zstd failed: ") + ZSTD_getErrorName(left);
                return false;
            }
            if (out.pos > 0 && !mOut.Write(mBuffer.data(), out.pos, why)) {
                mFailed = true;
                return false;
            }
            const bool done = mode == ZSTD_e_continue ? in.pos == in.size : left == 0;
            if (done) return true;
        }
    }

    ZSTD_CCtx* mContext = nullptr;
    std::vector<char> mBuffer;
    FileOut mOut;
    bool mFailed = false;
};
#endif

}  // namespace

std::unique_ptr<RecordSink> openRecordFile(const std::string& path, const OutputRules& rules, std::string* error) {
    if (path.empty()) {
        *error = "the recording needs a file name";
        return nullptr;
    }
    if (endsWith(path, ".zst")) {
#ifdef RECORD_HAVE_ZSTD
        std::unique_ptr<ZstdSink> sink(new ZstdSink);
        if (!sink->Open(path, rules, error)) return nullptr;
        return sink;
#else
        *error = "cannot write '" + path + "': this build has no zstd compression; name the recording without .zst";
        return nullptr;
#endif
    }
    std::unique_ptr<PlainSink> sink(new PlainSink);
    if (!sink->Open(path, rules, error)) return nullptr;
    return sink;
}

bool recordingCompressionAvailable() {
#ifdef RECORD_HAVE_ZSTD
    return true;
#else
    return false;
#endif
}

std::string writeFailureWords(int errnum) {
    switch (errnum) {
    case ENOSPC: return "disk full";
    case EFBIG: return "file too large for the file system or the size limit";
#ifdef EDQUOT
    case EDQUOT: return "disk quota exceeded";
#endif
    case 0: return "write failed";
    default: return std::strerror(errnum);
    }
}
