#pragma once
// The declared ranges of the parameter tables, one struct per table in the order of its entries.
// Days of the year run from 0 (the last day of the year before, as the fix days wrap around) to 366.
#include "framework/valuerange.h"

namespace teval::tables {

struct SoilTableRanges : RangeTable {
    SoilTableRanges()
        : RangeTable("[soil_table]", 29,
                     "The values of a positional line are refused with code 30. The TOPMODEL program's soil "
                     "table holds FCap, mSB, ksat_topmodel and suction.") {}
    ValueRange count{*this, "number of soil types", "", AtLeast(0).Whole(), AnyNumber(), 29};
    ValueRange code{*this, "code", "", Identifier().Whole()};
    // the layers of all horizons together are at most 10000: more than any soil column needs, and some
    // megabytes of a cell's stacks
    ValueRange layers{*this, "layers", "", Closed(1, 10000).Whole()};
    // the own basin's "36", meant in mm/h, ran 100 times slower than the soil it stood for
    ValueRange ksat{*this, "ksat", "m/s", AtLeast(0), Closed(0, 1e-2)};
    ValueRange thetaSat{*this, "theta_sat", "", Closed(0, 1)};
    ValueRange thetaRes{*this, "theta_res", "", Closed(0, 1)};
    ValueRange alpha{*this, "alpha", "1/m", Above(0)};
    ValueRange parN{*this, "Par_n", "", Above(0)};
    // m = 1 - 1/n is positive only for n above 1
    ValueRange parNWithoutM{*this, "Par_n (without Par_m)", "", Above(1)};
    ValueRange parM{*this, "Par_m", "", Above(0)};
    // a layer, not a whole column: one written in mm or cm lies far above
    ValueRange thickness{*this, "thickness", "m", Above(0), Closed(0, 5)};
    // a fitted exponent, below 0 in many soils
    ValueRange parTau{*this, "Par_tau", "", AnyNumber()};
    // a factor per metre of depth: below 0 its powers are no numbers
    ValueRange kRecession{*this, "k_recession", "", AtLeast(0)};
    ValueRange maxInterflowDepth{*this, "MaxInterflowDepth", "m", AtLeast(0), Closed(0, 100)};
    ValueRange thicknessScaling{*this, "ThicknessScaling", "", Above(0)};
    ValueRange evapMaxDepth{*this, "EvapMaxDepth", "m", AtLeast(0), Closed(0, 10)};
    ValueRange pMacroThresh{*this, "PMacroThresh", "mm/h", AtLeast(0)};
    ValueRange macroCapacity{*this, "MacroCapacity", "mm/h", AtLeast(0)};
    ValueRange capacityRedu{*this, "CapacityRedu", "", AtLeast(0)};
    ValueRange macroDepth{*this, "MacroDepth", "m", AtLeast(0), Closed(0, 10)};
    // any value below 0 (-1 by custom) is not given: the heat transfer takes the values of [heat_transfer],
    // and a KMinFrozenSoil not above 0 its logarithm -27.631
    ValueRange dryHeatCapacity{*this, "DryHeatCapacity", "J/(kg K)", AnyNumber()};
    ValueRange dryDensity{*this, "DryDensity", "kg/m3", AnyNumber()};
    ValueRange dryThermalConduct{*this, "DryThermalConduct", "W/(m K)", AnyNumber()};
    ValueRange kMinFrozenSoil{*this, "KMinFrozenSoil", "m/s", AnyNumber()};
    ValueRange grainSizeDist{*this, "GrainSizeDist", "", Closed(0, 1)};
    // the variables of the silting-up model's formulas
    ValueRange suPar{*this, "SU_PAR00 .. SU_PAR10", "", AnyNumber()};
    // the largest ratio of the conductivities of two neighbouring layers
    ValueRange maxratio{*this, "maxratio", "", AtLeast(1)};
    ValueRange fCap{*this, "FCap", "%", Closed(0, 100)};
    ValueRange mSB{*this, "mSB", "%", Closed(0, 100)};
    ValueRange ksatTopmodel{*this, "ksat_topmodel", "m/s", AtLeast(0), Closed(0, 1e-2)};
    ValueRange suction{*this, "suction", "", AtLeast(0)};
    // positional lines
    ValueRange method{*this, "method (positional)", "", Codes({1}).Whole(), AnyNumber(), 30};
    ValueRange layerCount{*this, "layer count (positional)", "", Closed(2, 10000).Whole(), AnyNumber(), 30};
    // twice the 0.05 m of the top layer
    ValueRange layerThickness{*this, "thickness (positional)", "m", AtLeast(0.1), Closed(0, 5), 30};
    ValueRange kReduction{*this, "KReduction (positional)", "", AtLeast(0), AnyNumber(), 30};

    ValueRelation water{*this, thetaRes, ValueRelation::Kind::Below, thetaSat};
    ValueRelation porosity{*this, fCap, ValueRelation::Kind::NotAbove, mSB};
};
const SoilTableRanges& SoilTableRange();

struct LanduseTableRanges : RangeTable {
    LanduseTableRanges()
        : RangeTable("[landuse_table]", 29,
                     "In an entry of DynamicPhenology_1, _2 or _4 the first negative JulDays value before the last "
                     "marks the dynamic fix point and the value after it counts days from the dynamic start; "
                     "the fix days increase (JulDays <= JulDays of the next fix point) around these two. "
                     "Positional lines hold Albedo, rsc, JulDays, LAI, Z0, VCF, RootDepth, RootDist and HReduDry.") {}
    ValueRange count{*this, "number of land use types", "", AtLeast(0).Whole(), AnyNumber(), 29};
    ValueRange code{*this, "code", "", Identifier().Whole()};
    // root density (1 + RootDist z/R)(1 - z/R) stays at or above 0 down to the root depth R
    ValueRange rootDist{*this, "RootDist", "", AtLeast(-1)};
    ValueRange tReduWet{*this, "TReduWet", "", Closed(0, 1)};
    ValueRange limitReduWet{*this, "LimitReduWet", "", Closed(0, 1)};
    ValueRange eTPHamonFactor{*this, "ETPHamonFactor", "", AtLeast(0)};
    // suctions in m reach 150 at the wilting point; in cm or mm (hPa) they lie far above
    ValueRange hReduDry{*this, "HReduDry", "m", AtLeast(0), Closed(0, 1000)};
    ValueRange startVegetationPeriod{*this, "StartVegetationPeriodForBalance", "", AtLeast(0).Whole()};
    ValueRange stopVegetationPeriod{*this, "StopVegetationPeriodForBalance", "", AtLeast(0).Whole()};
    ValueRange jdVegetationReset{*this, "JDVegetationResetForBalance", "", Closed(0, 366).Or(-1).Whole()};
    ValueRange jdVegetationWrite{*this, "JDVegetationWriteForBalance", "", Closed(0, 366).Or(-1).Whole()};
    // below 0: the interception section's capacity
    ValueRange intercepCap{*this, "IntercepCap", "mm", AnyNumber()};
    // up to 0: no drought stress
    ValueRange stressFactorDynPhen{*this, "StressFactorDynPhen", "", AnyNumber()};
    ValueRange julDays{*this, "JulDays", "", Closed(0, 366).Whole()};
    ValueRange fStar{*this, "F*", "", AtLeast(0)};
    ValueRange dp1T1Dorm{*this, "DP1_t1_dorm", "", Closed(0, 366).Whole()};
    ValueRange dp1TBf{*this, "DP1_T_Bf", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange jdResetTStart{*this, "JDReset_TStart", "", Closed(0, 366).Whole()};
    ValueRange maxStartJD{*this, "maxStartJDforDP1", "", Closed(0, 366).Whole()};
    ValueRange dp2T0Dorm{*this, "DP2_t0_dorm", "", Closed(0, 366).Whole()};
    ValueRange dp2T1Dorm{*this, "DP2_t1_dorm", "", Closed(0, 366).Whole()};
    ValueRange dp2TBf{*this, "DP2_T_Bf", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange dp2TBc{*this, "DP2_T_Bc", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange dp2ParA{*this, "DP2_Par_a", "", AnyNumber()};
    ValueRange dp2ParB{*this, "DP2_Par_b", "", AnyNumber()};
    ValueRange dp2Offset1{*this, "DP2_Offset_1", "degC", AnyNumber()};
    ValueRange dp2Offset2{*this, "DP2_Offset_2", "degC", AnyNumber()};
    ValueRange dp4T0Dorm{*this, "DP4_t0_dorm", "", Closed(0, 366).Whole()};
    ValueRange dp4T1Dorm{*this, "DP4_t1_dorm", "", Closed(0, 366).Whole()};
    ValueRange dp4T0{*this, "DP4_T0", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange dp4T1{*this, "DP4_T1", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange dp4ParA{*this, "DP4_Par_a", "", AnyNumber()};
    ValueRange dp4ParB{*this, "DP4_Par_b", "", AnyNumber()};
    ValueRange dp4TXylstop{*this, "DP4_T_xylstop", "degC", AnyNumber(), Closed(-50, 50)};
    ValueRange dp4TXs1{*this, "DP4_t_xs1", "", Closed(0, 366).Whole()};
    // a fix point of the entry (not beyond its count)
    ValueRange dp4Spslf{*this, "DP4_SPSLF", "", AtLeast(1).Whole()};
    // up to 0: the fix point is reached on its day
    ValueRange forcingThreshold{*this, "ForcingThreshold", "", AnyNumber()};
    ValueRange albedo{*this, "Albedo", "", Closed(0, 1)};
    ValueRange rsc{*this, "rsc", "s/m", AtLeast(0)};
    ValueRange lai{*this, "LAI", "", AtLeast(0)};
    ValueRange z0{*this, "Z0", "m", AtLeast(0), Closed(0, 5)};
    ValueRange vcf{*this, "VCF", "", Closed(0, 1)};
    // deeper than any root: written in mm or cm
    ValueRange rootDepth{*this, "RootDepth", "m", AtLeast(0), Closed(0, 10)};
    // days per metre: a shift per 100 m lies far outside
    ValueRange altDep{*this, "AltDep", "d/m", AnyNumber(), Closed(-0.1, 0.1)};
    ValueRange rsInterception{*this, "rs_interception", "s/m", AtLeast(0)};
    ValueRange rsEvaporation{*this, "rs_evaporation", "s/m", AtLeast(0)};
    ValueRange soilTillage{*this, "SoilTillage", "", Closed(0, 366).Whole()};
    ValueRange stemDiameter{*this, "SR_StemDiameter", "m", AtLeast(0), Closed(0, 2)};
    ValueRange residCovrg{*this, "SR_ResidCovrg", "", Closed(0, 1)};
    ValueRange cropDistX{*this, "SR_CropDistX", "m", AtLeast(0), Closed(0, 50)};
    ValueRange cropDistY{*this, "SR_CropDistY", "m", AtLeast(0), Closed(0, 50)};
    ValueRange kSt{*this, "SR_K_ST", "", AtLeast(0)};
    ValueRange cWr{*this, "SR_C_WR", "", AtLeast(0)};
    ValueRange roughCoeff1{*this, "SR_rough_coeff1", "", AnyNumber()};
    ValueRange roughCoeff2{*this, "SR_rough_coeff2", "", AnyNumber()};
    // -9999.9: not given (the heat transfer's own)
    ValueRange nFactor{*this, "n-factor", "", AtLeast(0).Or(-9999.9)};
    ValueRange nfFreezing{*this, "nf_freezing", "", AtLeast(0).Or(-9999.9)};
    ValueRange nfThawing{*this, "nf_thawing", "", AtLeast(0).Or(-9999.9)};

    // two fix points on one day change the values on that day
    ValueRelation fixDays{*this, julDays, ValueRelation::Kind::NotAbove, julDays};
    ValueRelation chilling{*this, dp2Offset1, ValueRelation::Kind::NotAbove, dp2Offset2};
};
const LanduseTableRanges& LanduseTableRange();

struct MultilayerLanduseRanges : RangeTable {
    MultilayerLanduseRanges()
        : RangeTable("[multilayer_landuse]", 110,
                     "The set-up checks the layers' codes against the land-use table (codes 311 and 312).") {}
    ValueRange count{*this, "number of multilayer land use types", "", AtLeast(0).Whole(), AnyNumber(), 110};
    ValueRange code{*this, "code", "", Identifier().Whole()};
    // the land-use codes of the layers
    ValueRange layers{*this, "Landuse_Layers", "", Identifier().Whole()};
    ValueRange kExtinct{*this, "k_extinct", "", AtLeast(0)};
    ValueRange laiScale{*this, "LAI_scale", "", AtLeast(0)};
};
const MultilayerLanduseRanges& MultilayerLanduseRange();

inline DocPart IrrigationTablesPart() { return ControlFilePart("`[irrigation]` and `[irrigation_table]` (tables)"); }

struct IrrigationTableRanges : RangeTable {
    IrrigationTableRanges()
        : RangeTable("[irrigation_table]", 29,
                     "With the switch, the first value of [irrigation] (0: off). A date's day lies within its "
                     "month (February 29 included). The months and days of schedule rules are limited to the "
                     "year's, with a WARNING. psi_wet <= psi_dry holds for method 3, which they steer.") {}
    ValueRange switchOn{*this, "irrigation switch", "", OffAtZero(IrrigationTablesPart()).Whole()};
    ValueRange count{*this, "number of irrigation types", "", AtLeast(0).Whole(), AnyNumber(), 29};
    ValueRange code{*this, "code", "", Identifier().Whole()};
    // 0: never irrigated
    ValueRange method{*this, "method", "", CodeSpan(0, 4).See(IrrigationTablesPart()).Whole()};
    // water without a source, booked nowhere, otherwise
    ValueRange origin{*this, "origin", "", Codes({1, 2}).See(IrrigationTablesPart()).Whole()};
    ValueRange psiDry{*this, "psi_dry", "m", AtLeast(0), Closed(0, 1000)};
    ValueRange psiWet{*this, "psi_wet", "m", AtLeast(0), Closed(0, 1000)};
    ValueRange minEtrToEtp{*this, "min(ETR/ETP)", "", Closed(0, 1)};
    ValueRange tabcnt{*this, "tabcnt", "", AtLeast(0).Whole()};
    ValueRange month{*this, "month", "", CodeSpan(1, 12).Whole(WholeKind::Int64)};
    ValueRange day{*this, "day", "", CodeSpan(1, 31).Whole(WholeKind::Int64)};
    ValueRange amount{*this, "amount", "mm/d", AtLeast(0)};
    ValueRange ruleMonth{*this, "MM (schedule rule)", "", AnyNumber().Whole(), Closed(1, 12)};
    ValueRange ruleDay{*this, "DD (schedule rule)", "", AnyNumber().Whole(), Closed(1, 31)};
    ValueRange ruleAmount{*this, "XX, YY (schedule rule)", "mm/d", AtLeast(0)};
    ValueRange ruleTimes{*this, "AA (schedule rule)", "", Closed(1, 366).Whole()};
    ValueRange ruleStep{*this, "ZZ (schedule rule)", "d", AtLeast(1).Whole(WholeKind::Int64), Closed(1, 366)};

    // method 3 starts at psi_dry and stops at psi_wet
    ValueRelation suctions{*this, psiWet, ValueRelation::Kind::NotAbove, psiDry};
};
const IrrigationTableRanges& IrrigationTableRange();

}  // namespace teval::tables
