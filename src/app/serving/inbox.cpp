#include "app/serving/inbox.h"

#include <array>
#include <utility>

#include <boost/beast/core/error.hpp>

namespace kl::app::serving {

namespace beast = boost::beast;

Result<> Inbox::open(asio::io_context& io) {
  beast::error_code ec;
  tcp::acceptor pairing(io);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  pairing.open(endpoint.protocol(), ec);
  if (!ec) pairing.bind(endpoint, ec);
  if (!ec) pairing.listen(1, ec);
  if (!ec) sender_.connect(pairing.local_endpoint(ec), ec);
  // Another program may connect to the pairing port first; only our own end is
  // taken.
  while (!ec) {
    pairing.accept(receiver_, ec);
    if (ec || receiver_.remote_endpoint(ec) == sender_.local_endpoint(ec)) break;
    receiver_.close(ec);
  }
  if (!ec) sender_.set_option(tcp::no_delay(true), ec);
  if (!ec) sender_.non_blocking(true, ec);
  if (!ec) receiver_.non_blocking(true, ec);
  if (ec) return fail("could not make the server's wake-up sockets: {}", ec.message());
  return {};
}

Inbox::Mail Inbox::take() {
  std::array<char, 256> bytes;
  beast::error_code ec;
  while (!ec) receiver_.receive(asio::buffer(bytes), 0, ec);
  std::lock_guard lock(mu_);
  return std::exchange(mail_, {});
}

void Inbox::ring() {
  char byte = 0;
  beast::error_code ignored;  // a full pipe already rings
  sender_.send(asio::buffer(&byte, 1), 0, ignored);
}

}  // namespace kl::app::serving
