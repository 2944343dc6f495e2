import { useState } from "react";
import { CreateView, openTask, TaskMemory, type TaskId } from "../create/index.ts";
import { WorksGallery } from "../gallery/index.ts";
import { SignInScreen, useAuthStore } from "../session/index.ts";
import { UpdatePrompt } from "../update/index.ts";
import { AppFrame, type ViewName } from "./AppFrame.tsx";
import { ReachabilityBanner } from "./ReachabilityBanner.tsx";

export function RootView() {
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  // The current view lives for the run and survives a sign-out.
  const [view, setView] = useState<ViewName>("home");

  const openWork = (id: TaskId) => {
    openTask(id);
    setView("home");
  };

  return (
    <>
      <AppFrame
        viewSwitch={isLoggedIn ? { view, onChange: setView } : undefined}
        banner={isLoggedIn && <ReachabilityBanner />}
      >
        {!isLoggedIn ? <SignInScreen /> : view === "home" ? <CreateView /> : <WorksGallery onOpen={openWork} />}
      </AppFrame>
      <TaskMemory homeShown={isLoggedIn && view === "home"} onOpen={openWork} />
      <UpdatePrompt />
    </>
  );
}
