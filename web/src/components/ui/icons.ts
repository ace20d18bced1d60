// The page's line icons, in one place so that every screen draws the same set.
export {
  ArrowRight,
  ArrowUpRight,
  Check,
  ChevronLeft,
  ChevronRight,
  Copy,
  Ellipsis as Dots,
  LoaderCircle as Loader,
  Plus,
  RefreshCw as Refresh,
  Search,
  Send,
} from "lucide-react";
