/*
 * Runs a self-owning, asynchronous identification of a bus sender. start allocates it, then it
 * asks the bus for credentials and checks them with CallerCheck::runsTheApplication. It asks again
 * and compares, keeping the first answer in first_. finish deletes it and passes the user id, or
 * nothing, to done.
 */
#include "Programs/PowerHelper/CallerIdentification.h"

namespace PowerHelper {

namespace {

std::optional<BusCredentials> credentialsIn(GObject* source, GAsyncResult* result)
{
    // A failed call, with its error discarded, gives nothing, as does a reply that
    // busCredentialsFrom cannot read.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    auto credentials = busCredentialsFrom(reply);
    g_variant_unref(reply);
    return credentials;
}

}  // namespace

void CallerIdentification::start(GDBusConnection* bus, const std::string& sender, const CallerCheck& check, Done done)
{
    // Owned by its own chain of callbacks until finish().
    auto* identification = new CallerIdentification(bus, sender, check, std::move(done));
    identification->askCredentials(&CallerIdentification::firstCredentialsArrived);
}

CallerIdentification::CallerIdentification(GDBusConnection* bus, std::string sender, const CallerCheck& check,
                                           Done done)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), sender_(std::move(sender)), check_(check), done_(std::move(done))
{
}

CallerIdentification::~CallerIdentification()
{
    g_object_unref(bus_);
}

void CallerIdentification::askCredentials(GAsyncReadyCallback then)
{
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionCredentials", g_variant_new("(s)", sender_.c_str()), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, then, this);
}

void CallerIdentification::firstCredentialsArrived(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* self = static_cast<CallerIdentification*>(data);
    self->first_ = credentialsIn(source, result);
    // Refused without a second round trip; finish deletes self, so nothing may touch it
    // afterwards.
    if (!self->first_ || !self->check_.runsTheApplication(*self->first_)) {
        self->finish(std::nullopt);
        return;
    }
    self->askCredentials(&CallerIdentification::secondCredentialsArrived);
}

void CallerIdentification::secondCredentialsArrived(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* self = static_cast<CallerIdentification*>(data);
    const auto second = credentialsIn(source, result);
    // Only identical user and process ids in both replies pass; any change between the two asks
    // refuses.
    self->finish(second && second == self->first_ ? std::optional<uid_t>(second->uid) : std::nullopt);
}

void CallerIdentification::finish(std::optional<uid_t> uid)
{
    // done is moved out before delete this because the destructor destroys done_; done then runs
    // with the object already gone.
    const Done done = std::move(done_);
    delete this;
    done(uid);
}

}  // namespace PowerHelper
