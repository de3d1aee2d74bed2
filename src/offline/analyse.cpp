#include "offline/analyse.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/options.h"
#include "base/util.h"
#include "audio/analyser.h"
#include "audio/analysis.h"
#include "audio/form.h"
#include "audio/tags.h"
#include "audio/track.h"

constexpr OptionRule ANALYSE_OPTIONS[] = {
    {.name = "csv", .kind = OptionKind::path, .value = "OUT", .help = "write the features of every 1/60 s step to OUT"},
};

const CommandRules ANALYSE_COMMAND = {
    .name = "analyse",
    .head =
        "Usage: orrelin analyse FILE [--csv OUT]\n"
        "Prints the track's length, its onset count, the title and artist its tags\n"
        "give (when they give them) and the time of every onset;\n"
        "with --csv, also the features of every step as comma-separated values.\n",
    .options = ANALYSE_OPTIONS,
    .modes = nullptr,
    .words = 1,
    .tail = nullptr,
};

int analyse_main(int argc, char** argv) {
    Options options;
    if (int status = options_read(&ANALYSE_COMMAND, argc, argv, 0, &options); status >= 0) return status;
    if (options.word_count == 0) {
        fputs("orrelin: no file to analyse (try 'orrelin analyse --help').\n", stderr);
        return USAGE_STATUS;
    }
    const char* path = options.words[0];
    const char* csv_path = options_text(&options, "csv");
    // Checked before the decode: the table must never overwrite the audio.
    if (csv_path && same_file(csv_path, path)) {
        fprintf(stderr, "Won't write the table over '%s': it is the file analysed.\n", csv_path);
        return 1;
    }
    if (csv_path && is_directory(csv_path)) {
        fprintf(stderr, "Couldn't write '%s': it is a folder.\n", csv_path);
        return 1;
    }

    constexpr double RATE = 48000, STEP = 1.0 / 60;
    Track track{};
    char message[512];
    // SIGINT and SIGTERM stop the decode (and ffmpeg with its temporary
    // file) or the analysis between steps, and the run ends as usual.
    interrupt_install();
    if (!track_load(&track, path, RATE, true, message, sizeof message, interrupt_flag())) {
        if (int signal = interrupt_signal()) {
            fprintf(stderr, "Interrupted: the analysis stopped early.\n");
            return 128 + signal;
        }
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    FILE* csv = nullptr;
    if (csv_path) {
        // Binary, so the table is the same bytes on every system.
        csv = open_file(csv_path, "wb");
        if (!csv) {
            fprintf(stderr, "Couldn't write '%s'.\n", csv_path);
            track_destroy(&track);
            return 1;
        }
        fputs("time,bass,mid,treble,level,centroid,envelope,onset,onsets,energy,rise,novelty,section\n", csv);
    }

    Analyser analyser;
    analyser_init(&analyser, 4096);
    static Analysis analysis;
    analysis_init(&analysis, RATE, 4096);
    float decibels[2048];
    std::vector<double> onsets;
    // The song's form as the piece reads it at each step: mapped over the
    // whole track, as the window and captures map it.
    FormMap form;
    form_map_init(&form);
    if (csv) form_map_build(&form, &track);
    double duration = (double)track.frames / RATE, time = 0;
    // The same stepping as the render command: advance, then read at the new
    // time, up to the end of the track.
    long steps = (long)floor(duration * 60 + 1e-6);
    for (long step = 0; step < steps && !interrupt_signal(); step++) {
        time += STEP;
        int before = analysis.onsets;
        analyser_read_at(&analyser, track.mono, track.frames, RATE, time, decibels);
        analysis_update(&analysis, decibels, 2048, STEP);
        if (analysis.onsets != before) onsets.push_back(time);
        if (csv) {
            SongForm f = form_map_read(&form, time);
            fprintf(csv, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%d,%.6f,%.6f,%.6f,%d\n", time, analysis.bass,
                    analysis.mid, analysis.treble, analysis.level, analysis.centroid, analysis.envelope, analysis.onset,
                    analysis.onsets, f.energy, f.rise, f.novelty, f.section);
        }
    }
    bool written = true;
    if (csv) written = fclose(csv) == 0;

    printf("%s: %.2f s, %d onsets\n", path, duration, (int)onsets.size());
    TrackTags tags;
    if (tags_read(path, &tags)) {
        if (tags.title[0]) printf("title: %s\n", tags.title);
        if (tags.artist[0]) printf("artist: %s\n", tags.artist);
    }
    for (double t : onsets) printf("%.3f\n", t);
    form_map_destroy(&form);
    analyser_destroy(&analyser);
    track_destroy(&track);
    if (!written) {
        fprintf(stderr, "Couldn't write '%s'.\n", csv_path);
        return 1;
    }
    if (int signal = interrupt_signal()) {
        fprintf(stderr, "Interrupted: the analysis stopped early.\n");
        return 128 + signal;
    }
    return 0;
}
