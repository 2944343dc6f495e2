// What the other features may use of the session.
export { refreshProfile } from "./api/getProfile.ts";
export { AUTH_STORAGE_KEY } from "./authStore.ts";
export { useAuthStore } from "./session.ts";
export { SignInScreen } from "./SignInScreen.tsx";
export { onSessionChange, type SessionChange } from "./sessionChanges.ts";
