/*
 * Passes the delay and the text on to KXPush unchanged.
 */
#include "sdk/KXPush.h"
#include "sdk/KXSDK.h"

void KXSDK::SendLocalPushNotification(double seconds, const Text& message) { KXPush::sendNotification(seconds, message); }
