/*
 * Serves the helper's one bus method. publish() connects to the system bus, registers the object
 * described by the introspection XML and then claims the helper's bus name; calls can only arrive
 * once the object is registered. handleCall hands each call to a detached thread. There answer()
 * asks the caller check for the caller's user ID, parses the string arguments into a request and
 * returns the commands' reply. The object holds the connection, the introspection data and the
 * registration ID, and the destructor releases them.
 */
#include "QuorvelPowerHelper/HelperService.h"

#include <cstdio>
#include <thread>

#include "Platform/HelperConnection.h"
#include "QuorvelPowerHelper/HelperRequest.h"

namespace PowerHelper {

namespace {

// Declares one interface with one method, RunPMSet: an array of strings goes in, and a success
// flag and a text come out. publish() registers this first and only interface.
constexpr const char* introspectionXML =
    "<node><interface name='com.norbleck.quorvelai.helper.PowerHelper'>"
    "<method name='RunPMSet'><arg name='arguments' type='as' direction='in'/>"
    "<arg name='success' type='b' direction='out'/><arg name='text' type='s' direction='out'/></method>"
    "</interface></node>";

std::vector<std::string> argumentVector(GDBusMethodInvocation* invocation)
{
    std::vector<std::string> arguments;
    GVariantIter* iterator = nullptr;
    // The "&s" format below borrows each string from the parameters variant, so each one is copied
    // into the vector before the iterator is freed.
    g_variant_get(g_dbus_method_invocation_get_parameters(invocation), "(as)", &iterator);
    const char* argument = nullptr;
    while (g_variant_iter_next(iterator, "&s", &argument)) {
        arguments.emplace_back(argument);
    }
    g_variant_iter_free(iterator);
    return arguments;
}

}  // namespace

HelperService::HelperService(CallerCheck check, HelperCommands commands)
    : check_(std::move(check)), commands_(std::move(commands))
{
}

HelperService::~HelperService()
{
    if (bus_ != nullptr) {
        // The object is unregistered before the connection reference is dropped, so the bus stops
        // dispatching calls with `this` as user data.
        g_dbus_connection_unregister_object(bus_, registration_);
        g_object_unref(bus_);
    }
    if (introspection_ != nullptr) {
        g_dbus_node_info_unref(introspection_);
    }
}

bool HelperService::publish()
{
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus_ == nullptr) {
        std::fprintf(stderr, "QuorvelPowerHelper: no system bus: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    // Losing the bus ends the helper; the bus starts it again when needed.
    g_dbus_connection_set_exit_on_close(bus_, TRUE);
    introspection_ = g_dbus_node_info_new_for_xml(introspectionXML, nullptr);
    // The vtable is static because the bus keeps using it for as long as the object stays
    // registered; only the method-call handler is set.
    static const GDBusInterfaceVTable vtable = {&HelperService::handleCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, Platform::HelperBus::objectPath,
                                                      introspection_->interfaces[0], &vtable, this, nullptr, &error);
    if (registration_ == 0) {
        std::fprintf(stderr, "QuorvelPowerHelper: cannot register the object: %s\n", error->message);
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", Platform::HelperBus::name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "QuorvelPowerHelper: cannot own %s: %s\n", Platform::HelperBus::name, error->message);
        g_error_free(error);
        return false;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // Any other reply, such as the name already having an owner, returns false even though the
    // object stays registered.
    if (outcome != 1 /* primary owner */) {
        std::fprintf(stderr, "QuorvelPowerHelper: %s is owned by another process\n", Platform::HelperBus::name);
        return false;
    }
    return true;
}

void HelperService::handleCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                               GDBusMethodInvocation* invocation, gpointer data)
{
    const auto* self = static_cast<const HelperService*>(data);
    // The invocation is ours until answer() returns it to the caller.
    std::thread([self, invocation] { self->answer(invocation); }).detach();
}

void HelperService::answer(GDBusMethodInvocation* invocation) const
{
    const char* sender = g_dbus_method_invocation_get_sender(invocation);
    // A call with no sender name is refused just like an unauthorised one; the caller's user ID is
    // handed on to the commands.
    const auto callerUID = sender ? check_.authorisedCaller(bus_, sender) : std::nullopt;
    if (!callerUID) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "The caller may not use the Quorvel helper");
        return;
    }
    const auto request = parseHelperRequest(argumentVector(invocation));
    // Arguments that do not parse get an ordinary failed reply carrying the refused-operation
    // text, not a bus error.
    const auto reply = request ? commands_.perform(*request, *callerUID) : HelperReply{false, refusedOperationText};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(bs)", reply.success, reply.text.c_str()));
}

}  // namespace PowerHelper
