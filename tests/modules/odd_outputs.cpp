// A stand-in extension module for the command's tests: it returns kinds of output that the
// pelmora extension never makes (an int32, a complex double, a cell holding a number), chosen
// by the text of its last input, so that a test can see the command refuse to show them.
#include <cstring>

#include "host/veskar_api.h"

extern "C" __attribute__((visibility("default"))) void qelFunction(int, kvArray* plhs[], int nrhs,
                                                                   const kvArray* prhs[]) {
    char kind[16] = {};
    if (nrhs < 1 || kvGetString_730(prhs[nrhs - 1], kind, sizeof kind) != 0) {
        qelErrMsgIdAndTxt("test:oddOutputs", "%s", "The last input names the output kind.");
    }
    kvSize one[2] = {1, 1};
    if (std::strcmp(kind, "int32") == 0) {
        plhs[0] = kvCreateNumericArray_730(2, one, kvINT32_CLASS, kvREAL);
    } else if (std::strcmp(kind, "complex") == 0) {
        plhs[0] = kvCreateNumericArray_730(2, one, kvDOUBLE_CLASS, kvCOMPLEX);
    } else {
        plhs[0] = kvCreateCellMatrix_730(1, 1);
        kvSetCell_730(plhs[0], 0, kvCreateNumericArray_730(2, one, kvDOUBLE_CLASS, kvREAL));
    }
}
