// First-order lag discretised by the bilinear transform prewarped at its corner frequency
// 1/(2 pi T): the tangent t = tan(1 / (2 fs T)) of the lag classes.
#pragma once

namespace HcFilterHcCom
{

// The tangent of a lag; false when it cannot give a stable filter: at T <= 1/(pi fs) the
// argument reaches pi/2 and the tangent is no longer positive and finite (nor is it for a
// NaN or infinite time constant or rate).
bool HcFtrLagTangent(double sampleRate, double timeConstant, double& t);

}  // namespace HcFilterHcCom
