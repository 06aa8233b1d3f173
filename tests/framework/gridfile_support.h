#pragma once
// Fixture of the grid and stack file tests: a model object of a small geometry working in a scratch
// directory (also the working directory, where the plain log goes), grids built from tables, binary
// files built byte by byte, and the entries of the diagnostics file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/gridfileio.h"
#include "framework/modelobject.h"
#include "tests/common/testsupport.h"

namespace gridtest {

using Rows = std::vector<std::vector<double>>;

struct GridObject : modelobject {
    GridObject(diagnostics_stream* ds, const std::string& dir)
        : modelobject(ds, "x.ctl", 0, 0, 0, 0, dir + "/", dir + "/", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "gridtest";
    }
};

// Little-endian bytes of a binary grid or stack file.
inline std::string BinaryBytes(const std::vector<double>& values, bool doublePrecision) {
    std::string out;
    for (double v : values) {
        if (doublePrecision) {
            out.append(reinterpret_cast<const char*>(&v), 8);
        } else {
            float f = static_cast<float>(v);
            out.append(reinterpret_cast<const char*>(&f), 4);
        }
    }
    return out;
}

// Values of a binary file as doubles.
inline std::vector<double> BinaryValues(const std::string& bytes, bool doublePrecision) {
    std::vector<double> out;
    const std::size_t w = doublePrecision ? 8 : 4;
    for (std::size_t i = 0; i + w <= bytes.size(); i += w) {
        if (doublePrecision) {
            double v;
            std::memcpy(&v, bytes.data() + i, 8);
            out.push_back(v);
        } else {
            float f;
            std::memcpy(&f, bytes.data() + i, 4);
            out.push_back(f);
        }
    }
    return out;
}

// A value as printf's "%g" prints it.
inline std::string PrintG(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

struct Entry {
    int level;
    std::string text;
};

class GridFileTest : public ::testing::Test {
protected:
    GridFileTest() {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) oldCwd_ = buf;
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
        SetGeometry(4, 3, 100, 200, 10, -9999);
        teval::gridio::SetRetryWait([](int) {});
        teval::gridio::ResetBinaryNodataNotice();
    }
    ~GridFileTest() override {
        for (double** g : grids_) mo.FreeMatrix(g, 1, mo.nrows, 1, mo.ncols, mo.nrows);
        teval::gridio::SetRetryWait(nullptr);
        if (!oldCwd_.empty()) {
            EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
        }
    }

    void SetGeometry(int cols, int rows, double xll, double yll, double cs, double nodata) {
        mo.SetGeometry(cols, rows, xll, yll, cs, nodata);
    }

    // A grid of the model geometry freed with the fixture; rows[r - 1][c - 1] is cell (r, c).
    double** Grid(const Rows& rows) {
        double** g = mo.matrix(1, mo.nrows, 1, mo.ncols, mo.nrows);
        grids_.push_back(g);
        for (int r = 1; r <= mo.nrows; ++r)
            for (int c = 1; c <= mo.ncols; ++c) g[r][c] = rows.at(r - 1).at(c - 1);
        return g;
    }
    double** Filled(double v) { return Grid(Rows(mo.nrows, std::vector<double>(mo.ncols, v))); }
    // Takes ownership of a grid the reader allocated.
    double** Own(double** g) {
        if (g) grids_.push_back(g);
        return g;
    }
    Rows Values(double** g) const {
        Rows out(mo.nrows, std::vector<double>(mo.ncols));
        for (int r = 1; r <= mo.nrows; ++r)
            for (int c = 1; c <= mo.ncols; ++c) out[r - 1][c - 1] = g[r][c];
        return out;
    }
    // Reads with allocation; the grid is owned by the fixture.
    double** Read(const std::string& name, int fillMode = 0, int log = 0, double def = 0, int neighbours = 0) {
        double** g = nullptr;
        mo.ReadGridFile(name, g, fillMode, 1, log, def, neighbours, 0, 0, 0);
        return Own(g);
    }
    std::string Path(const std::string& name) const { return dir.file(name); }

    // The entries of the diagnostics file; ends the stream, so call it last.
    std::vector<Entry> Entries() {
        std::string text = cs.CloseAndRead();
        std::vector<Entry> out;
        const std::string head = "\t<line level=\"";
        for (std::size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) {
            std::size_t q = text.find("\" description= \"", p);
            std::size_t e = text.find("\"/>", q);
            out.push_back(
                {std::stoi(text.substr(p + head.size(), q - p - head.size())), text.substr(q + 16, e - q - 16)});
        }
        return out;
    }
    // Runs call, expecting the code and the entry text on the console ("@" in text stands for path).
    void ExpectFatal(const std::function<void()>& call, int code, std::string text, const std::string& path,
                     const std::string& what) {
        EXPECT_MODEL_ERROR(call(), code);
        text.replace(text.find('@'), 1, path);
        EXPECT_NE(cs.console.str().find(text + "\n"), std::string::npos) << what << ": " << text;
    }
    static bool Has(const std::vector<Entry>& entries, int level, const std::string& text) {
        for (const Entry& e : entries)
            if (e.level == level && e.text == text) return true;
        return false;
    }
    static int CountLevel(const std::vector<Entry>& entries, int level) {
        int n = 0;
        for (const Entry& e : entries) n += e.level == level;
        return n;
    }

    testsupport::ScratchDir dir;
    testsupport::CapturedStream cs{dir};
    GridObject mo{cs.ds.get(), dir.path()};

private:
    std::string oldCwd_;
    std::vector<double**> grids_;
};

// The SIGINT disposition's handler.
inline void (*SigintHandler())(int) {
    struct sigaction sa;
    sigaction(SIGINT, nullptr, &sa);
    return sa.sa_handler;
}

}  // namespace gridtest
