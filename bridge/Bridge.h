#ifndef KX_BRIDGE_BRIDGE_H
#define KX_BRIDGE_BRIDGE_H
/* The functions through which the game's scripts reach the SDK.
 *
 * Calling contract of every function here:
 * - Called on the main thread; returns after its synchronous part (screens and dialogs go on
 *   afterwards). Outcomes of the SDK's asynchronous work arrive as engine messages.
 * - A text passed in is NUL-terminated UTF-8 owned by the caller for the call only; the bridge
 *   copies it at once. A null pointer, or bytes that are not UTF-8, count as no text.
 * - A text returned is a fresh malloc() block of NUL-terminated UTF-8 that the caller releases
 *   with free(). It is never static storage; it is a null pointer only when the allocation
 *   failed.
 * - Integers are 32-bit signed; flags are 32-bit, 0 false and 1 true (any other value passed
 *   in counts as true).
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void iosSetGameRootViewController(void);
void iosInitSDK(const char* gameKey, int32_t serviceMode);
char* iosGetServiceMode(void);
void iosSetServiceMode(int32_t serviceMode);
int32_t iosLogin(int32_t platformType);
int32_t iosLoginForLink(int32_t platformType, int32_t checkLinked);
void iosShowLoginPopup(void);
int32_t iosLogout(void);
void iosClearAllCacheData(void);
void iosShowAlert(const char* message);
void iosSetScreenOrientation(int32_t orientation);
char* iosGetUser(void);
void iosShowLogoPopup(int32_t fixedRotation);
void iosShowLogViewer(void);
void iosShowAccountInfo(void);
void iosSendLocalPushNotification(int32_t seconds, const char* message);
void iosPurchaseItem(const char* productId);
/* Answers the SDK's link check (didFinishedLoginForLink) with a dialog that starts the second
 * sign-in. */
void iosProcessLoginForLink(void);
void iosGetAccountLinkStatus(void);

/* A malloc() copy of a NUL-terminated text, terminator included; null for null. */
char* DuplicateCString(const char* text);

#ifdef __cplusplus
}
#endif

#endif
