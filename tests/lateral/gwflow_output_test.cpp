// Groundwater output: the control-point lines (neighbours outside the grid, layers, sub-steps below an
// hour, the buffer written in blocks of its capacity, at the flush and at the release), the grids and
// the tracer tables at the end of a step, and the failure of an append.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/lateral/gw_basin.h"

using gwtest::Basin;
using gwtest::ND;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

TEST(GroundwaterOutput, ControlPointLinesHoldTheNeighboursOrMinus8888OutsideTheGrid) {
    struct Case {
        const char* point;
        int missing;  // the field of the layer group that is -8888 (0: none)
    };
    const Case cases[] = {{"1 2", 2}, {"2 3", 3}, {"3 2", 4}, {"2 1", 5}, {"2 2", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.point);
        Basin b(3, 3, 100, 2);
        b.section.controlPoint = k.point;
        b.MakeOk(1);
        double** h1 = gwtest::Heads(*b.m, 1);
        b.Substep(5, 7);
        b.m->FlushBuffers();
        const std::vector<std::string> lines = Lines(testsupport::ReadFile(b.dir.file("control_point.txt")));
        ASSERT_EQ(lines.size(), 2u);
        const std::vector<std::string> f = Fields(lines[1]);
        ASSERT_EQ(f.size(), 4u + 12u);
        EXPECT_EQ(f[0] + " " + f[1] + " " + f[2] + " " + f[3], "2020 1 7 5");
        for (int group = 0; group < 2; ++group)
            for (int i = 1; i <= 5; ++i) {
                const std::string& v = f[static_cast<std::size_t>(3 + group * 6 + i)];
                if (i == k.missing)
                    EXPECT_EQ(v, "-8888");
                else
                    EXPECT_NE(v, "-8888");
            }
        char expected[64];
        const int r = k.point[0] - '0', c = k.point[2] - '0';
        std::snprintf(expected, sizeof expected, "%g", h1[r][c]);
        EXPECT_EQ(f[4], expected);
        std::snprintf(expected, sizeof expected, "%g", b.G("baseflow")[r][c]);
        EXPECT_EQ(f[9], expected);
        EXPECT_EQ(f[15], expected);  // the same baseflow in every layer group
    }
}

TEST(GroundwaterOutput, ControlPointBufferReachesTheFileInBlocksOfItsCapacity) {
    // 20 layers: 2097152 / ((6 * 20 + 5) * 8) = 2097 lines a block
    Basin b(2, 2, 100, 20);
    b.section.controlPoint = "1 1";
    b.section.timeStep = 30;  // two sub-steps within an hour: the same hour twice
    b.MakeOk(2);
    ASSERT_EQ(b.m->ControlPointCapacity(), 2097);
    const std::string file = b.dir.file("control_point.txt");
    auto count = [&] { return Lines(testsupport::ReadFile(file)).size() - 1; };
    for (int k = 0; k < 2096; ++k) b.Substep();
    EXPECT_EQ(count(), 0u);  // a run shorter than a block: nothing yet
    b.Substep();
    EXPECT_EQ(count(), 2097u);
    for (int k = 0; k < 2097 + 5; ++k) b.Substep();
    EXPECT_EQ(count(), 2 * 2097u);
    const std::vector<std::string> lines = Lines(testsupport::ReadFile(file));
    EXPECT_EQ(Fields(lines[1]).size(), 4u + 6u * 20u);
    // the release writes what is left once the set-up completed
    b.m->DeleteModule();
    EXPECT_EQ(count(), 2 * 2097u + 5u);
    EXPECT_TRUE(b.Console().find("(5000 of 2097152 buffer-bytes)") != std::string::npos) << b.Console();
}

TEST(GroundwaterOutput, ReleaseBeforeTheSetUpCompletedWritesNoControlPointLines) {
    Basin b(2, 2, 100, 1);
    b.section.controlPoint = "1 1";
    b.MakeOk(1);
    b.m->SetFlag(0);
    b.Substep();
    b.m->DeleteModule();
    EXPECT_EQ(Lines(testsupport::ReadFile(b.dir.file("control_point.txt"))).size(), 1u);
}

TEST(GroundwaterOutput, ControlPointFileThatCannotBeAppendedEndsTheRunWith65) {
    Basin b(2, 2, 100, 1);
    b.section.controlPoint = "1 1";
    b.MakeOk(1);
    b.Substep();
    const std::string file = b.dir.file("control_point.txt");
    ASSERT_EQ(std::remove(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);  // a directory of that name
    EXPECT_MODEL_ERROR(b.m->FlushBuffers(), 65);
    EXPECT_NE(b.Console().find("error opening file " + file), std::string::npos) << b.Console();
}

TEST(GroundwaterOutput, StepEndWritesTheLayerGridsAndOneTracerLinePerStep) {
    Basin b(3, 3, 100, 2);
    b.section.headCodes = {1, 1};
    b.AddTracer("chl", 0.5);
    b.tracerTable[1].gridcode = 1;
    b.MakeOk(4);
    for (int step = 1; step <= 2; ++step) {
        b.m->StartStep(0, step, 1, 1, 2020);
        for (int k = 0; k < 4; ++k) b.m->Substep();
        b.m->WriteOutput();
    }
    b.m->FlushBuffers();
    for (const char* f : {"heads1.asc", "heads1_old.asc", "heads2.asc", "chl1grou.asc", "chl2grou.asc"})
        EXPECT_TRUE(testsupport::FileExists(b.dir.file(f))) << f;
    // four sub-steps a step, one line a step
    const std::vector<std::string> lines = Lines(testsupport::ReadFile(b.dir.file("chlgrou2.sta")));
    ASSERT_GE(lines.size(), 2u);
    int data = 0;
    for (const std::string& line : lines)
        if (line.rfind("2020", 0) == 0) {
            ++data;
            EXPECT_NE(line.find("\t0.5"), std::string::npos) << line;
        }
    EXPECT_EQ(data, 2);
}
