// How the module exports its one entry point: only qelFunction is visible outside it.
#pragma once

#if defined(_WIN32)
#define PELMORA_EXPORT __declspec(dllexport)
#else
#define PELMORA_EXPORT __attribute__((visibility("default")))
#endif
