// The phone's video accelerator, executed in software: surfaces, and the slice-decode
// and deblocking sessions that take command buffers (vaccel_format.h). A buffer is
// executed when it is submitted, so a surface is up to date as soon as the submitting
// call returns. Every int result is 0 on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vaccel/vaccel_format.h"

namespace plat::vaccel {

int init(int mode);
void deinit();
int dec_init(int a, int b, int c);
void dec_deinit();

// A surface of width x height luma samples (4:2:0), luma 0 and chroma 128; nullptr
// when no id or memory is left.
SurfaceDesc* surf_create(int width, int height, int a, int b);
void surf_delete(SurfaceDesc* s);
// Allows the surface to be named in commands.
int dec_set_ref_surf(SurfaceDesc* s, int flags);

int dec_begin(SurfaceDesc* current);
CmdBuffer* dec_cmd_buf_get();
int dec_cmd_set(CmdBuffer* buf, int flags);
int dec_end();

int deb_begin(SurfaceDesc* current);
CmdBuffer* deb_cmd_buf_get();
int deb_cmd_set(CmdBuffer* buf, int flags);
int deb_end();

// Control of the simulation, for tests and tools.
namespace sim {

enum class Call {
    Init,
    Deinit,
    DecInit,
    DecDeinit,
    SurfCreate,
    SurfDelete,
    SetRefSurf,
    DecBegin,
    DecBufGet,
    DecSet,
    DecEnd,
    DebBegin,
    DebBufGet,
    DebSet,
    DebEnd
};

struct Record {
    Call call;
    int arg;                      // surface id, or the first argument
    std::vector<uint32_t> words;  // the buffer submitted (DecSet, DebSet)
};

// Malformed commands (unknown surface, position outside the surface, a run past the
// block, an unknown word, a buffer past its capacity) are skipped and counted; in strict
// mode they abort the process, so fuzzing finds the decoder that wrote them.
void set_strict(bool on);
uint64_t violations();
std::string last_violation();
void reset_violations();

// Keeps a record of every call (and a copy of each submitted buffer).
void set_recording(bool on);
std::vector<Record> take_records();

// Makes the n-th following call of that kind fail (n = 1: the next one).
void fail_call(Call call, int n = 1);
void clear_failures();

// Live surfaces (for leak checks).
int surfaces_alive();

}  // namespace sim

}  // namespace plat::vaccel
