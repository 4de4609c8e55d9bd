// The preview's HTTP server: its own page, the renders of its one input,
// and the checks in front of both.
//
// It listens on 127.0.0.1 only. Every request must name it by its loopback
// address and port in Host; every API call must carry the token printed
// with the address. No route takes a path from a request: the page's three
// files are compiled in, the layer is the INPUT of the command line, and the
// project is saved to the file the command line named.
#pragma once

#include <refhost/refhost.h>

#include <memory>
#include <string>

#include "frame_renderer.h"
#include "preview_settings.h"

namespace preview {

class Server {
  public:
    // The settings, the host and the layers must outlive the server.
    Server(const PreviewSettings& settings, const refhost::Host& host, LayerFrames& layers,
           std::string token);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1 at the port, or at a free one for 0; returns the port.
    // Throws pipeline::RunError when the port cannot be had.
    int bind(int port);
    // Serves requests until stop() is called from another thread.
    void serve();
    void stop();

    // http://127.0.0.1:PORT/?token=TOKEN, once bound.
    std::string address() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace preview
