import { useCallback, useEffect, useRef, useState } from "react";

import { ExportChecklist } from "../checklist/export-checklist";
import { PageFrame } from "../components/ui/page-frame";
import { ScreenTransition } from "../components/ui/screen-transition";
import {
  ApiError,
  disconnectAccount,
  failureText,
  getState,
  jobLabel,
  pushJob,
  refreshState,
  type Pushed,
  type ServiceJob,
  type State,
} from "../lib/api";
import { useLeaveGuard } from "../lib/use-leave-guard";
import { EmptyScreen } from "./empty-screen";
import { InstalledNotice } from "./installed-notice";
import { ConnectScreen } from "./connect-screen";
import { JobScreen, type Target } from "./job-screen";
import { LoadingScreen } from "./loading-screen";
import { MoreMenu } from "./more-menu";
import { PushedScreen } from "./pushed-screen";
import { pushSteps } from "./push-progress";
import { PushingScreen } from "./pushing-screen";

type Phase = "idle" | "pushing" | "done";

export function RootScreen() {
  const [state, setState] = useState<State | null>(null);
  const [loadError, setLoadError] = useState("");
  const [phase, setPhase] = useState<Phase>("idle");
  const [changing, setChanging] = useState(false);
  const [selected, setSelected] = useState<ServiceJob | null>(null);
  const [pushed, setPushed] = useState<Pushed | null>(null);
  const [pushError, setPushError] = useState("");
  const [keyRefused, setKeyRefused] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const [noticeDone, setNoticeDone] = useState(false);
  const [checklistOpen, setChecklistOpen] = useState(false);
  // A second press of the push button before the first one's render lands pushes once.
  const pushing = useRef(false);
  useLeaveGuard(phase === "pushing");

  // Tells whether the state arrived.
  const load = useCallback(async (ask: () => Promise<State> = getState) => {
    try {
      setState(await ask());
      setLoadError("");
      return true;
    } catch (e) {
      setLoadError(failureText(e));
      return false;
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  async function refresh() {
    setRefreshing(true);
    setPushError("");
    await load(refreshState);
    setRefreshing(false);
  }

  async function disconnect() {
    setSelected(null);
    setChanging(false);
    // A push or the checklist shown before disconnecting belongs to that connection, not
    // the next one; a disconnect that failed leaves it on screen.
    if (await load(disconnectAccount)) {
      setPhase("idle");
      setChecklistOpen(false);
      setKeyRefused("");
    }
  }

  async function push(jobId: string) {
    if (pushing.current) return;
    pushing.current = true;
    setPhase("pushing");
    setPushError("");
    try {
      setPushed(await pushJob(jobId));
      setPhase("done");
    } catch (e) {
      setPhase("idle");
      if (e instanceof ApiError && e.signedOut) setKeyRefused(e.message);
      else setPushError(failureText(e));
      void load();
    }
    pushing.current = false;
  }

  const link = state?.link ?? null;
  const target: Target | null = link && !changing ? { id: link.job_id, reference: link.reference, name: link.name } : selected;
  const menu = <MoreMenu onDisconnect={() => void disconnect()} />;

  let screen: string;
  let account: string | undefined;
  let withMenu = false;
  let body: React.ReactNode;
  if (!state) {
    screen = "loading";
    body = <LoadingScreen error={loadError} />;
  } else if (state.installed?.length && !noticeDone) {
    screen = "installed";
    account = state.connected ? state.account : undefined;
    body = <InstalledNotice installed={state.installed} connected={state.connected} onConnect={() => setNoticeDone(true)} />;
  } else if (!state.connected) {
    screen = "connect";
    body = <ConnectScreen onState={setState} />;
  } else {
    account = state.account;
    withMenu = true;
    if (phase === "done" && pushed) {
      screen = "pushed";
      body = <PushedScreen pushed={pushed} source={state.source} />;
    } else if (phase === "pushing") {
      screen = "pushing";
      withMenu = false;
      body = <PushingScreen label={target ? jobLabel(target) : ""} steps={pushSteps(state.source, (state.job?.pictures ?? 0) > 0)} />;
    } else if (state.job && checklistOpen && state.job.export) {
      screen = "checklist";
      body = <ExportChecklist job={state.job} onState={setState} onBack={() => setChecklistOpen(false)} />;
    } else if (state.job) {
      screen = "job";
      body = (
        <JobScreen
          state={state}
          changing={changing}
          selected={selected}
          target={target}
          pushError={pushError}
          keyRefused={keyRefused}
          onSelect={setSelected}
          onSignedOut={(sentence) => {
            setKeyRefused(sentence);
            void load();
          }}
          onConnectAgain={() => void disconnect()}
          onChange={() => {
            setSelected(null);
            setChanging(true);
          }}
          onKeep={() => {
            setChanging(false);
            setSelected(null);
          }}
          onOpenChecklist={() => setChecklistOpen(true)}
          onPush={(id) => void push(id)}
        />
      );
    } else {
      screen = "empty";
      body = <EmptyScreen source={state.source} readError={state.read_error} refreshing={refreshing} onRefresh={() => void refresh()} />;
    }
  }

  return (
    <PageFrame account={account} menu={withMenu ? menu : undefined}>
      <ScreenTransition screen={screen} still={screen === "loading" || screen === "connect"}>
        {body}
      </ScreenTransition>
    </PageFrame>
  );
}
