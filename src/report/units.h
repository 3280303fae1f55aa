// Design units: positions and sizes are design pixels of 1/96 inch.
#pragma once

namespace report {

constexpr double kDesignDpi = 96.0;
constexpr double kMmPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;

constexpr double MmToDesign(double mm) { return mm / kMmPerInch * kDesignDpi; }
constexpr double DesignToMm(double px) { return px / kDesignDpi * kMmPerInch; }
constexpr double MmToPoints(double mm) { return mm / kMmPerInch * kPointsPerInch; }
constexpr double kPointsPerDesign = kPointsPerInch / kDesignDpi;

}  // namespace report
