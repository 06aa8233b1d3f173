/*
 * Copies the set-up's values field by field into a new SubModelSettings. Fields not assigned here
 * keep their initial state until the caller fills them. A field added to both structs must also be
 * added here, as nothing reports one left out.
 */
#include "submodel/settingsfromsetup.h"

SubModelSettings SubModelSettingsFrom(const ModelSettings& m) {
    SubModelSettings sub;
    sub.ControlFile = m.ControlFilePath;
    // The names differ between the two sides here, as they do for the time shift and the time
    // step.
    sub.MessageInterval = m.Output.OutputControl;
    sub.Latitude = m.Latitude;
    sub.Longitude = m.Longitude;
    sub.ReferenceMeridian = m.ReferenceMeridian;
    sub.LocalTimeShift = m.TimeShift;
    sub.MinToIntEnd = m.Output.MinToIntEnd;
    sub.ModelTimeStep = m.Output.TimeStep;
    sub.ncols = m.ncols;
    sub.nrows = m.nrows;
    sub.FirstRow = m.FirstRow;
    sub.LastRow = m.LastRow;
    sub.xllcorner = m.xllcorner;
    sub.yllcorner = m.yllcorner;
    sub.cellsize = m.cellsize;
    sub.nodata = m.nodata;
    sub.OutputListCodes = m.OutputListCodes;
    sub.OutputListCount = m.OutputListCount;
    sub.ZoneIndex = m.ZoneIndex;
    sub.ZoneRecords = m.ZoneRecords;
    sub.RowExtents = m.RowExtents;
    sub.ZoneCount = m.ZoneCount;
    sub.LargestZoneCode = m.LargestZoneCode;
    sub.Start = m.Start;
    sub.End = m.End;
    sub.LanduseTable = m.LanduseTable;
    sub.SoilTable = m.SoilTable;
    sub.MultiLayerLanduseTable = m.MultiLayerLanduseTable;
    sub.IrrigationTable = m.IrrigationTable;
    sub.WriteAsciiGrids = m.WriteAsciiGrids;
    sub.WriteDoubleGrids = m.WriteDoubleGrids;
    sub.WriteNetcdfGrids = m.WriteNetcdfGrids;
    // The sub-models' input directory is the one with the initial state, their output directory
    // the default one.
    sub.InputDirectory = m.InitialStateDirectory;
    sub.OutputDirectory = m.DefaultOutputDirectory;
    sub.ProcessCellCounts = m.ProcessCellCounts;
    sub.HaloSend = m.HaloSendDescriptors;
    sub.HaloReceive = m.HaloReceiveDescriptors;
    return sub;
}
