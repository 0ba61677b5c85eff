// placeholder until the feed reader lands
