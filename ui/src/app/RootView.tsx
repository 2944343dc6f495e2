import { useState } from "react";
import { WorksGallery } from "../gallery/WorksGallery.tsx";
import { HomeView } from "../home/HomeView.tsx";
import { SignInScreen } from "../session/SignInScreen.tsx";
import { useAuthStore } from "../session/session.ts";
import { useDraftStore, type TaskId } from "../tasks/draftStore.ts";
import { UpdatePrompt } from "../update/UpdatePrompt.tsx";
import { AppFrame, type ViewName } from "./AppFrame.tsx";

export function RootView() {
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  // The current view lives for the run and survives a sign-out.
  const [view, setView] = useState<ViewName>("home");

  const openWork = (id: TaskId) => {
    const draft = useDraftStore.getState();
    draft.setBrief(null);
    draft.setTaskId(id);
    setView("home");
  };

  return (
    <>
      <AppFrame viewSwitch={isLoggedIn ? { view, onChange: setView } : undefined}>
        {!isLoggedIn ? <SignInScreen /> : view === "home" ? <HomeView /> : <WorksGallery onOpen={openWork} />}
      </AppFrame>
      <UpdatePrompt />
    </>
  );
}
