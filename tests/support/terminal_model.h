// A small model of a VT terminal of a given size, for the status screen's
// tests: characters, the cursor, wrapping at the width, scrolling at the
// bottom, and the controls the screen uses (cursor move, erase to the end of
// the line, erase below, erase all). What the screen must never make it do
// (wrap, scroll, a sequence it does not know, such as a resize request) is
// counted, so a test can say it never happened.
#ifndef TERMINAL_MODEL_H
#define TERMINAL_MODEL_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class VtModel {
public:
    VtModel(int columns, int rows) { resize(columns, rows); }

    // The window changed size: what fits stays (as xterm keeps it), the cursor is kept inside.
    void resize(int columns, int rows) {
        mColumns = columns;
        mRows = rows;
        mCells.resize(static_cast<std::size_t>(rows));
        for (std::string& r : mCells) r.resize(static_cast<std::size_t>(columns), ' ');
        if (mRow >= rows) mRow = rows - 1;
        if (mCol >= columns) mCol = columns - 1;
        mPendingWrap = false;
    }

    void apply(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            const char c = bytes[at];
            if (c == '\r') {
                mCol = 0;
                mPendingWrap = false;
            } else if (c == '\n') {
                lineFeed();
            } else if (c == '\x1b') {
                at = control(bytes, at);
            } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
                unknown += "byte " + std::to_string(static_cast<unsigned char>(c)) + " ";
            } else {
                put(c);
            }
        }
    }

    // The row's text less trailing blanks.
    std::string row(int r) const {
        std::string l = mCells[static_cast<std::size_t>(r)];
        const std::size_t end = l.find_last_not_of(' ');
        return end == std::string::npos ? std::string() : l.substr(0, end + 1);
    }
    // Every row, each ended by a line feed, blank rows at the end left out.
    std::string shown() const {
        std::vector<std::string> rows;
        for (int r = 0; r < mRows; ++r) rows.push_back(row(r));
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        std::string out;
        for (const std::string& l : rows) out += l + "\n";
        return out;
    }
    int rows() const { return mRows; }
    int columns() const { return mColumns; }

    int wrapped = 0;      // characters that went on to the next row at the width
    int scrolled = 0;     // rows scrolled off the top
    std::string unknown;  // controls the model does not know

private:
    void lineFeed() {
        mPendingWrap = false;
        if (mRow + 1 < mRows) {
            ++mRow;
            return;
        }
        ++scrolled;
        mCells.erase(mCells.begin());
        mCells.push_back(std::string(static_cast<std::size_t>(mColumns), ' '));
    }
    // A character in the last column leaves the cursor there; the next one wraps first.
    void put(char c) {
        if (mPendingWrap) {
            ++wrapped;
            mCol = 0;
            lineFeed();
        }
        mCells[static_cast<std::size_t>(mRow)][static_cast<std::size_t>(mCol)] = c;
        if (mCol + 1 < mColumns) {
            ++mCol;
        } else {
            mPendingWrap = true;
        }
    }
    void clearLineFrom(int r, int c) {
        std::string& l = mCells[static_cast<std::size_t>(r)];
        for (std::size_t k = static_cast<std::size_t>(c); k < l.size(); ++k) l[k] = ' ';
    }
    // The control sequence at bytes[at]; returns the index of its last byte.
    std::size_t control(const std::string& bytes, std::size_t at) {
        if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
            unknown += "ESC ";
            return at;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';')) ++end;
        if (end >= bytes.size()) {
            unknown += "cut " + bytes.substr(at + 1) + " ";
            return bytes.size() - 1;
        }
        const std::string params = bytes.substr(at + 2, end - at - 2);
        const char final = bytes[end];
        mPendingWrap = false;
        if (final == 'H') {
            int r = 1, c = 1;
            if (!params.empty() && std::sscanf(params.c_str(), "%d;%d", &r, &c) < 1) unknown += params + "H ";
            mRow = std::min(std::max(r, 1), mRows) - 1;
            mCol = std::min(std::max(c, 1), mColumns) - 1;
        } else if (final == 'K' && params.empty()) {
            clearLineFrom(mRow, mCol);
        } else if (final == 'J' && params.empty()) {
            clearLineFrom(mRow, mCol);
            for (int r = mRow + 1; r < mRows; ++r) clearLineFrom(r, 0);
        } else if (final == 'J' && params == "2") {
            for (int r = 0; r < mRows; ++r) clearLineFrom(r, 0);
        } else {
            unknown += params + final + " ";
        }
        return end;
    }

    int mColumns = 0, mRows = 0;
    int mRow = 0, mCol = 0;
    bool mPendingWrap = false;
    std::vector<std::string> mCells;
};

#endif
