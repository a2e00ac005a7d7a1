/* The host's array interface (kv) and extension interface (qel), as an extension sees them.
 *
 * This header is the whole boundary between an extension and the host: an extension includes
 * nothing else from host/. Everything is C-compatible so that a module built by any compiler
 * can be loaded.
 *
 * Conventions of this host:
 * - Arrays are matrices stored in column order. Character data are 16-bit units.
 * - Host characters 0-255 are the bytes 0-255 and back, one to one. A character above 255 has
 *   no byte: kvGetString_730 writes '?' (63) for it and returns 1.
 * - Memory from kvCalloc is zero-filled and belongs to the current call: whatever the
 *   extension has not released when the call ends, normally or by an error, the host releases.
 *   An allocation that cannot be satisfied raises the host error "VESKAR:outOfMemory" with
 *   "Out of memory." instead of returning null.
 * - Arrays created during a call and not placed in an output slot (or in a cell of one) are
 *   destroyed when the call ends.
 * - qelErrMsgIdAndTxt never returns to the extension.
 */
#ifndef VESKAR_API_H
#define VESKAR_API_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define VESKAR_NORETURN [[noreturn]]
extern "C" {
#else
#define VESKAR_NORETURN _Noreturn
#endif

typedef struct kvArray_tag kvArray;
typedef uint16_t kvChar;
typedef size_t kvSize;

typedef enum {
    kvUNKNOWN_CLASS = 0,
    kvCELL_CLASS = 1,
    kvLOGICAL_CLASS = 3,
    kvCHAR_CLASS = 4,
    kvDOUBLE_CLASS = 6,
    kvINT32_CLASS = 12
} kvClassID;

typedef enum { kvREAL = 0, kvCOMPLEX = 1 } kvComplexity;

/* The signature of an extension's entry point, exported as "qelFunction". */
typedef void (*qelEntryPoint)(int nlhs, kvArray* plhs[], int nrhs, const kvArray* prhs[]);

/* Extension interface. */
int qelAtExit(void (*exitFunction)(void));
VESKAR_NORETURN void qelErrMsgIdAndTxt(const char* identifier, const char* format, ...);
void qelWarnMsgIdAndTxt(const char* identifier, const char* format, ...);
/* The threads an extension may compute with in the current call, at least 1: the host's
   setting of its computational threads. */
int qelComputationThreads(void);

/* Array queries. */
bool kvIsChar(const kvArray* array);
bool kvIsEmpty(const kvArray* array);
bool kvIsDouble(const kvArray* array);
bool kvIsComplex(const kvArray* array);
kvSize kvGetNumberOfElements(const kvArray* array);
double* kvGetPr(const kvArray* array);
kvSize kvGetM(const kvArray* array);
kvSize kvGetN(const kvArray* array);
void* kvGetData(const kvArray* array);
int kvGetString_730(const kvArray* array, char* buffer, kvSize bufferSize);

/* Memory. */
void* kvCalloc(kvSize count, kvSize elementSize);
void kvFree(void* memory);

/* Array creation. */
kvArray* kvCreateNumericArray_730(kvSize ndim, const kvSize* dims, kvClassID classId,
                                  kvComplexity complexity);
kvArray* kvCreateCharArray_730(kvSize ndim, const kvSize* dims);
kvArray* kvCreateCellMatrix_730(kvSize rows, kvSize columns);
void kvSetCell_730(kvArray* cell, kvSize index, kvArray* value);
kvArray* kvDuplicateArray(const kvArray* array);
kvArray* kvCreateString(const char* text);

/* Special values. */
double kvGetInf(void);
double kvGetNaN(void);

#ifdef __cplusplus
}
#endif

#endif
