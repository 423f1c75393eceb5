// velkor-backend: the statistics service. Settings come from the environment (--help lists
// them); SIGTERM or SIGINT stops it gracefully.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "backend/provider_terms.h"
#include "backend/server.h"
#include "backend/settings.h"

namespace {

void announce(const velkor::backend::Settings& settings, const velkor::backend::Service& service) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["time"] = velkor::backend::iso_now();
    line["event"] = "listening";
    line["address"] = settings.listen_address;
    line["port"] = service.port();
    line["provider"] = service.provider_name();
    std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velkor::backend;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << help_text();
            return 0;
        }
        std::cerr << "velkor-backend: unknown argument " << argument << " (see --help)\n";
        return 2;
    }
    // The service flushes its request log itself, in batches.
    // Unbuffered output, should this fail, is slower but just as correct.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16));
    try {
        const Settings settings = settings_from_environment([](const char* name) {
            return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread
        });
        const Credentials credentials = load_credentials(settings);
        boost::asio::io_context io(1);
        Service service(io, settings, make_service_parts(io, settings, credentials));
        service.start();
        boost::asio::signal_set signals(io, SIGTERM, SIGINT);
        signals.async_wait([&](const boost::system::error_code& ec, int /*signal*/) {
            if (!ec) {
                service.stop();
            }
        });
        announce(settings, service);
        if (service.provider_name() == "none") {
            std::cerr << "velkor-backend: no provider credentials are configured; every stats "
                         "request answers 401 (see --help)\n";
        }
        // Once stopping, the signal wait is the one thing left besides the connections.
        io.run();
        static_cast<void>(std::fflush(stdout));
        return 0;
    } catch (const SettingsError& error) {
        std::cerr << "velkor-backend: " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "velkor-backend: cannot start: " << error.what() << "\n";
        return 1;
    }
}
