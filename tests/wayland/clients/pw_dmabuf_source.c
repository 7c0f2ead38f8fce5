/* A PipeWire screen source that hands out GPU (DMA-BUF) buffers only, as a GPU
 * desktop's portal may. The test desktop's portal cannot make one (it has no
 * GPU), so this stands in for it: a reader that can only map memory meets the
 * format and then no buffer at all, which it must notice by itself.
 *
 *   pw_dmabuf_source
 *
 * Connects to the session's PipeWire (XDG_RUNTIME_DIR), offers BGRx 64x64 at
 * 30/1, prints "node N" once its node exists, and runs until SIGTERM.
 */
#include <pipewire/pipewire.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <stdio.h>

struct TSource {
    struct pw_main_loop* loop;
    struct pw_stream* stream;
    int announced;
};

static void StateChanged(void* data, enum pw_stream_state old, enum pw_stream_state state, const char* error) {
    struct TSource* s = data;
    (void)old;
    if (state == PW_STREAM_STATE_ERROR) {
        fprintf(stderr, "pw_dmabuf_source: %s\n", error ? error : "stream error");
        pw_main_loop_quit(s->loop);
        return;
    }
    const uint32_t node = pw_stream_get_node_id(s->stream);
    if (!s->announced && node != SPA_ID_INVALID && state >= PW_STREAM_STATE_PAUSED) {
        s->announced = 1;
        printf("node %u\n", node);
        fflush(stdout);
    }
}

/* Once a reader took the format: buffers of DMA-BUF memory, nothing else. */
static void ParamChanged(void* data, uint32_t id, const struct spa_pod* param) {
    struct TSource* s = data;
    if (!param || id != SPA_PARAM_Format) return;
    uint8_t storage[256];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const struct spa_pod* params[1];
    params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
                                           SPA_PARAM_BUFFERS_buffers, SPA_POD_Int(4),
                                           SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
                                           SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_DmaBuf));
    pw_stream_update_params(s->stream, params, 1);
}

static const struct pw_stream_events kStreamEvents = {
    PW_VERSION_STREAM_EVENTS,
    .state_changed = StateChanged,
    .param_changed = ParamChanged,
};

int main(int argc, char** argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: pw_dmabuf_source\n");
        return 2;
    }
    (void)argv;
    struct TSource s = {0};
    pw_init(NULL, NULL);
    s.loop = pw_main_loop_new(NULL);
    if (!s.loop) {
        fprintf(stderr, "pw_dmabuf_source: cannot make a PipeWire loop\n");
        return 1;
    }
    s.stream = pw_stream_new_simple(pw_main_loop_get_loop(s.loop), "vistrel-test-dmabuf-source",
                                    pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE,
                                                      "Screen", NULL),
                                    &kStreamEvents, &s);
    if (!s.stream) {
        fprintf(stderr, "pw_dmabuf_source: cannot make a stream (no PipeWire?)\n");
        return 1;
    }
    uint8_t storage[256];
    struct spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const struct spa_rectangle size = {64, 64};
    const struct spa_fraction rate = {30, 1};
    const struct spa_pod* params[1];
    params[0] = spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
                                           SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                                           SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                                           SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                                           SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                                           SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate));
    const int connected = pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                            PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS, params, 1);
    if (connected < 0) {
        fprintf(stderr, "pw_dmabuf_source: cannot connect the stream: %s\n", spa_strerror(connected));
        return 1;
    }
    pw_main_loop_run(s.loop);
    pw_stream_destroy(s.stream);
    pw_main_loop_destroy(s.loop);
    pw_deinit();
    return 1;  /* it only stops by itself on an error */
}
