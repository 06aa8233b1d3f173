/*
 * Turns the text of one braced multilayer entry into the fields of a MultiLayerLanduseEntry. The
 * two-argument ParseEntry makes its own range check and hands over to the three-argument one,
 * which runs Parse under a guard with a handler that names the code and quotes the text. Parse
 * goes from code and name to the layer list and then to two optional scalars, naming the place of
 * a value before it is taken.
 */
#include "tables/multilayer.h"

#include "framework/diagnostics_stream.h"
#include "framework/errors.h"
#include "framework/keyvalue.h"
#include "tables/tablereading.h"
#include "tables/tableranges.h"

using teval::tables::EntryReading;
using teval::tables::detail::Fault;

namespace {
constexpr int kCode = 110;
}

void MultiLayerLanduseEntry::ParseEntry(diagnostics_stream* ds, const std::string& text) {
    teval::RangeCheck check(ds, "multilayer land-use table", kCode);
    EntryReading in(check);
    ParseEntry(ds, text, in);
}

void MultiLayerLanduseEntry::ParseEntry(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    teval::tables::detail::ParseEntryGuarded(
        ds, [&] { Parse(ds, text, in); },
        [&] {
            teval::tables::detail::ThrowGeneral(ds, "multilayer_landuse_table code ", code,
                                                ": some parameters could not be read\n" + text, kCode);
        });
}

void MultiLayerLanduseEntry::Parse(diagnostics_stream* ds, const std::string& text, EntryReading& in) {
    const teval::tables::MultilayerLanduseRanges& R = teval::tables::MultilayerLanduseRange();
    std::string why = teval::tables::detail::ReadCodeAndName(text, code, name, teval::tables::detail::kNameLimit, in, R.code);
    if (!why.empty()) Fault(ds, "multilayer land use entry: " + why);
    CodeAsRead = code;
    // Keys are looked up from the brace on, so code and name are not searched; without a brace the
    // whole text is.
    std::size_t brace = text.find('{');
    const std::string body = brace == std::string::npos ? text : text.substr(brace);
    in.Begin(text, brace == std::string::npos ? 0 : brace);
    const std::string stack = "multilayer land use " + std::to_string(code);
    in.At(std::string::npos, stack);
    in.Take(code, R.code);

    std::vector<int> layers;
    std::size_t at = 0;
    if (!in.WholeList(body, R.layers, false, layers, at,
                      [&](std::size_t k) { return stack + ", layer " + std::to_string(k); }))
        Fault(ds, "key \"Landuse_Layers\" not found");
    if (layers.empty()) Fault(ds, "multilayer land use " + std::to_string(code) + ": Landuse_Layers holds no layer");
    for (std::size_t k = 0; k < layers.size(); ++k) {
        in.At(at, stack + ", layer " + std::to_string(k + 1));
        in.Take(layers[k], R.layers);
    }
    LanduseLayerCount = static_cast<int>(layers.size());
    // Slot 0 takes the count, so layers 5, 7, 9 are stored as 3, 5, 7, 9 and layer k is found at
    // index k.
    Landuse_Layers.assign(1, LanduseLayerCount);
    Landuse_Layers.insert(Landuse_Layers.end(), layers.begin(), layers.end());
    LayerCodesAsRead = Landuse_Layers;

    // Set again before the read, so that no value of an earlier parse remains when the optional
    // key is absent.
    k_extinct = 0.3;
    in.Scalar(body, R.kExtinct, k_extinct, stack);
    LAI_scale = 10;
    in.Scalar(body, R.laiScale, LAI_scale, stack);
}
