#include "transfer/TransferLimits.h"

namespace {

TransferTimings timings;

}  // namespace

const TransferTimings& transferTimings() { return timings; }

void setTransferTimings(const TransferTimings& newTimings) { timings = newTimings; }
