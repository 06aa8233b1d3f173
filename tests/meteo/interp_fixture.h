#pragma once
// A basin of any size for the interpolation tests: zone grid, elevation, "RelCellArea" and the
// coordinate grids "CoordX"/"CoordY" holding the lower-left corner of every cell.
#include <omp.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/meteo/meteo_fixture.h"

namespace meteotest {

struct GridBasin : StandardGrids {
    GridBasin(int rows, int cols, double xll = 3500000, double yll = 5300000, double cs = 1000)
        : StandardGrids(rows, cols, xll, yll, cs), out(dir) {
        controlFile = dir.file("run.ctl.intern");
    }

    std::string Write(const std::string& name, const std::string& content) const { return dir.write(name, content); }

    // The control file with the sections and any further text.
    void Control(const std::vector<InputSection>& sections, const std::string& more = "") {
        std::string text;
        for (const auto& s : sections) text += s.Text();
        Write("run.ctl.intern", text + more);
    }

    MeteoInputSettings Settings() const {
        MeteoInputSettings s = StandardGrids::Settings(out.ds.get(), controlFile);
        s.OutputDirectory = dir.path() + "/";
        s.Start = start;
        s.End = end;
        s.MessageInterval = messageInterval;
        return s;
    }

    // Null when construction fails (status holds the code).
    std::unique_ptr<meteointerpol> Make(const std::string& name, int& status) {
        try {
            return std::make_unique<meteointerpol>(status, Settings(), name, 0);
        } catch (const ModelError&) {
            return nullptr;
        }
    }
    std::unique_ptr<meteointerpol> Make(const std::string& name) {
        int status = -1;
        auto m = Make(name, status);
        EXPECT_EQ(status, 0) << Console();
        return m;
    }

    // Interpolates the record in use at the input's own date.
    static void Step(meteointerpol& m) {
        ModelDate d;
        m.GetDate(d.minute, d.hour, d.day, d.month, d.year);
        m.InterpolateStep(d.minute, d.hour, d.day, d.month, d.year);
    }

    double** Result(const meteointerpol& m) const { return m.GetResultGrid(); }
    std::vector<double> Cells(const meteointerpol& m) const {
        std::vector<double> v;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) v.push_back(m.GetResultGrid()[r][c]);
        return v;
    }
    std::string Console() const { return out.console.str(); }

    testsupport::ScratchDir dir;
    testsupport::CapturedStream out;
    std::string controlFile;
    ModelDate start = Date(2000, 1, 1, 0), end = Date(2000, 1, 1, 3);
    int messageInterval = 1;
};

// Station rows "2000 1 1 h v1 v2 ..." from hour 0, one vector of values per hour.
inline std::vector<std::string> Rows(const std::vector<std::vector<double>>& hours, int day = 1, int month = 1) {
    std::vector<std::string> rows;
    for (std::size_t h = 0; h < hours.size(); ++h) {
        std::ostringstream os;
        os.precision(17);
        os << "2000 " << month << " " << day << " " << h;
        for (double v : hours[h]) os << " " << v;
        rows.push_back(os.str());
    }
    return rows;
}

// Runs f with the given number of OpenMP threads and a dynamic run-time schedule.
inline void WithThreads(int threads, const std::function<void()>& f) {
    const int before = omp_get_max_threads();
    omp_sched_t kind;
    int chunk;
    omp_get_schedule(&kind, &chunk);
    omp_set_num_threads(threads);
    omp_set_schedule(omp_sched_dynamic, 1);
    f();
    omp_set_num_threads(before);
    omp_set_schedule(kind, chunk);
}

}  // namespace meteotest
