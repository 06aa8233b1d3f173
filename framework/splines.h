#pragma once
// Two-dimensional cubic splines from a station mesh (stations in rows and columns, in a frame rotated
// against the model grid) onto the model grid, through an auxiliary grid of square cells aligned with
// the mesh: each mesh column is fitted along its rows and evaluated at every auxiliary row, then each
// auxiliary row is fitted across the columns and evaluated at the auxiliary cells some model cell
// needs; every model cell takes the value of its auxiliary cell.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/memory_handling.h"

class TSplines : public memory_handling {
public:
    // Mesh matrices (rows 1..meshRows, columns 1..meshCols; row 1 the northernmost) and the model
    // cells' coordinates in the mesh frame (rows 1..gridRows, columns 1..gridCols) stay the caller's.
    // cellMask may be null.
    TSplines(double** meshX, double** meshY, double** cellX, double** cellY, int meshRows, double southWestX,
             double southWestY, double spacingX, double spacingY, double meshNodata, double centreX, double centreY,
             double cellSize, int meshCols, int gridRows, int gridCols, double nodata, double angle,
             double refinement, int wrap, double** cellMask);
    ~TSplines() override = default;
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    void SetMessageStream(diagnostics_stream* ds) { msg = ds; }

    // Rotates (x, y) about the centre by -angle; returns the new x.
    virtual double RotatePoint(double& x, double& y, double angle);
    // Second derivatives of the spline through xs[first..last], ys[first..last] (slopes above 9.9e29:
    // natural ends). The abscissae must be strictly monotone (either direction), else FATAL 82.
    virtual void SplineDerivatives(const double* xs, const double* ys, int first, int last, double* y2, double yp1,
                                   double ypn);
    // Value at x of the spline through the rising abscissae xs[1..last] (entry last + 1: the wrap
    // point or missing), hunting the bracket from low/high. nodataOut where no bracket of two valid
    // points exists; two equal bracketing abscissae are FATAL 82.
    virtual void SplineValue(const double* xs, const double* ys, int& low, int& high, const double* y2, double x,
                             double nodataIn, double nodataOut, int last, double& result);
    // Per step: the second derivatives of every mesh column (values: rows 1..R, columns 1..C).
    virtual void PrepareColumns(double** values, double** derivatives);
    // Per step, after PrepareColumns: value or nodata for every model cell.
    virtual void InterpolateToGrid(double** values, double** derivatives, double** result);
    virtual void FindGridWindow();
    virtual void CopyToModelGrid(double** result);
    virtual void MarkNeededCells();

    // Geometry of the auxiliary grid (for callers and tests).
    int AuxRows() const { return AuxRows_; }
    int AuxCols() const { return AuxCols_; }
    double AuxSize() const { return AuxCellSize; }
    double MinimumX() const { return MinX; }
    double MinimumY() const { return MinY; }
    // Auxiliary row and column a mesh-frame point maps to (false when outside the auxiliary grid).
    bool MapPoint(double x, double y, int& row, int& col) const;

private:
    // Non-throwing forms for parallel regions: false with the failure's text.
    bool Derivatives(const double* xs, const double* ys, int first, int last, double* y2, double yp1, double ypn,
                     double* u, std::string& failure) const;
    bool Value(const double* xs, double* ys, int& low, int& high, double* y2, double x, double nodataIn,
               double nodataOut, int last, double& result, std::string& failure) const;
    bool ValidCell(int r, int c) const;
    double MeshYAt(int r, int c) const;
    double MeshXAt(int r, int c) const;
    bool Missing(double v, double marker) const { return v <= marker + 0.01; }
    std::size_t AuxIndex(int g, int k) const {
        return static_cast<std::size_t>(g - FirstAuxRow + 1) * WindowCols + static_cast<std::size_t>(k - FirstAuxCol + 1);
    }

    double** MeshX;
    double** MeshY;
    double** CellX;
    double** CellY;
    double** CellMask;
    int MeshRows, MeshCols, GridRows, GridCols;
    double OriginX = 0, OriginY = 0, SpacingX, SpacingY, MeshNodata, CentreX, CentreY, CellSize, Nodata, Angle;
    double Refinement;
    int Wrap;
    double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0, AuxCellSize = 0;
    int AuxRows_ = 0, AuxCols_ = 0;
    int FirstAuxRow = 0, LastAuxRow = 0, FirstAuxCol = 0, LastAuxCol = 0;
    std::size_t WindowCols = 0;          // window columns plus one margin each side
    std::vector<uint16_t> NeededCells;   // over the window with its margin
    std::vector<double> AuxResult;       // the same shape
    std::vector<int64_t> CellAux;        // per model cell its AuxResult index, -1 when none
    // work of the column pass: (AR + 2) x (C + 2), row g, column c at g * (C + 2) + c
    std::vector<double> ColumnValues, ColumnY, ColumnX;
};
