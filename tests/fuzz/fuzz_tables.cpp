// Reads the input as a control file with the four parameter-table readers. Each reader either
// returns a table whose entry 0 counts its entries, or ends with a FATAL entry and its code; the
// soil look-ups of every table read stay inside their ranges.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "framework/diagnostics_stream.h"
#include "framework/modelobject.h"
#include "tables/tables.h"

namespace {
// Turns one fuzz input into a control file on disk and passes a single Reader over it to four
// table readers in turn. Each reader runs inside Run, which swallows a ModelError after checking
// the stream's level, so a rejected table doesn't keep the later readers from running. A broken
// expectation aborts through Check, which the fuzzer sees as a crash.
struct Reader : modelobject {
    Reader(diagnostics_stream* ds, const std::string& path)
        : modelobject(ds, path, 0, 0, 0, 0, "", "", nullptr, nullptr, nullptr, 0, nullptr) {
        ModuleName = "defaultini";
        OpenControlFile();
    }
};

void Check(bool ok) {
    if (!ok) std::abort();
}

template <typename Read>
void Run(diagnostics_stream& ds, Read read) {
    try {
        read();
    } catch (const ModelError&) {
        Check(ds.Level() == 0);  // the last entry before the throw is a FATAL one
    }
}

void ProbeSoil(SoilTableEntry& e) {
    if (e.LayerCount < 1) return;
    const double ts = e.theta_sat[1], tr = e.theta_res[1];
    // The fractions overshoot both ends on purpose: with tr 0.1 and ts 0.5, -0.1 gives a theta of
    // 0.06 and 1.2 gives 0.58.
    for (double f : {-0.1, 0.0, 0.01, 0.3, 0.77, 1.0, 1.2}) {
        const double theta = tr + f * (ts - tr);
        const double h = e.SuctionFromTheta(1, theta);
        // A NaN suction fails this check, whereas the negated comparison on kr below lets NaN
        // pass.
        Check(h >= 0 && h <= 150 * (1 + 1e-12));
        const double kr = e.RelConductivityFromTheta(1, theta, ts);
        Check(!(kr < 0));
        // Here f scales the suction instead, from -15 to 180, so the clamping to tr and ts is
        // tested too.
        const double back = e.ThetaFromSuction(1, 150 * f);
        Check(back >= tr - 1e-12 && back <= ts + 1e-12);
    }
    e.MakeFreezingCurveTables(1, 1.22);
    // Layers count from 1, hence the extra element; every layer gets layer 1's saturated content.
    std::vector<double> T(static_cast<std::size_t>(e.LayerCount) + 1, -0.7), theta(T.size(), ts), u(T.size()),
        du(T.size());
    e.GetUnfrozenFraction(0, u.data(), du.data(), T.data(), theta.data());
    Check(!(u[1] < 0) && !(u[1] > 1));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        // atexit takes a plain function pointer, so the lambda can't capture and builds the name
        // again.
        std::atexit([] { std::remove(("/tmp/fuzz_tables_" + std::to_string(getpid()) + ".ctl").c_str()); });
        return "/tmp/fuzz_tables_" + std::to_string(getpid()) + ".ctl";
    }();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        bool ok = std::fwrite(data, 1, size, f) == size;
        // fclose stands first so that the file is closed even after a short write, and a failed
        // flush also counts.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return 0;
    }
    // The input's length picks the variant: 5 bytes give kTopmodelVariant, 4 give
    // kRichardsVariant.
    const int variant = (size & 1) ? teval::tables::kTopmodelVariant : teval::tables::kRichardsVariant;
    std::ostringstream console;
    diagnostics_stream ds("/dev/null", 0, console);
    Reader reader(&ds, path);
    Run(ds, [&] {
        auto t = teval::tables::ReadMultiLayerLanduse(reader, variant);
        // Only this table may come back empty; with 4 elements, entry 0 must hold 3.
        Check(t.empty() || t[0].code == static_cast<int>(t.size()) - 1);
    });
    Run(ds, [&] {
        auto t = teval::tables::ReadLanduseTable(reader, variant);
        Check(t[0].GetCode() == static_cast<int>(t.size()) - 1);
        for (std::size_t j = 1; j < t.size(); ++j) {
            // The arrays also count from 1: a count of 12 needs 13 elements.
            const std::size_t n = static_cast<std::size_t>(t[j].GetCount()) + 1;
            Check(t[j].GetJulDays().size() == n && t[j].LAI.size() == n && t[j].n_factor.size() == n);
        }
    });
    Run(ds, [&] {
        auto t = teval::tables::ReadSoilTable(reader, variant);
        Check(t[0].code == static_cast<int>(t.size()) - 1);
        for (std::size_t j = 1; j < t.size(); ++j) ProbeSoil(t[j]);
    });
    Run(ds, [&] {
        auto s = teval::tables::ReadIrrigation(reader, teval::tables::kRichardsVariant);
        for (std::size_t j = 1; j < s.table.size(); ++j) {
            const IrrigationTableEntry& e = s.table[j];
            // With tabcnt 0 the size of month is left open.
            Check(e.tabcnt == 0 || e.month.size() == static_cast<std::size_t>(e.tabcnt) + 1);
        }
    });
    return 0;
}
