// The player's threads in the program and its tools: the live output's video
// decoding and sound threads, which also play stored files.
#include "media/mp4/playback/playback.h"
#include "media/play/audio_out.h"
#include "media/play/video_out.h"

void playback_use_output_threads()
{
    PlaybackThreads threads;
    threads.video_decode_thread = video_decode_thread;
    threads.audio_play_thread = audio_play_thread;
    threads.audio_mpa_play_thread = audio_mpa_play_thread;
    threads.input_end = audio_set_input_end;
    threads.played_out = audio_played_out;
    playback_set_threads(threads);
}
